#include "channel/allowed_devices.h"

#include "base/format.h"
#include "base/json_text.h"
#include "channel/file_aside.h"
#include "platform/network_watch.h"
#include "platform/udp_socket.h"

namespace tapmira {
namespace {

constexpr const char* ASK = "ask_new_devices";
constexpr const char* DEVICES = "devices";
constexpr const char* HARDWARE = "hardware_address";
constexpr const char* NETWORK = "network";
constexpr const char* ADDRESS = "address";
constexpr const char* LAST_ADDRESS = "last_address";
constexpr const char* ALLOWED_AT = "allowed_at";

Status damaged(std::string why) { return Status::invalid(std::move(why)); }

Result<std::string> text_member(const Json& entry, const char* name, std::size_t index) {
    auto it = entry.find(name);
    if (it == entry.end() || !it->is_string())
        return damaged("devices[" + std::to_string(index) + "]: \"" + name + "\" is not a text");
    return it->get<std::string>();
}

std::string optional_text(const Json& entry, const char* name) {
    auto it = entry.find(name);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<std::uint32_t> parse_address(const std::string& text, std::size_t index) {
    auto e = Endpoint::parse(text, 0);
    if (!e) return damaged("devices[" + std::to_string(index) + "]: no IPv4 address: " + text);
    return e->address;
}

}  // namespace

std::string network_text(std::uint32_t network, std::uint8_t prefix) {
    return ipv4_to_text(network & network_mask(prefix)) + "/" + std::to_string(prefix);
}

DeviceId DeviceId::by_hardware(const HardwareAddress& hw, std::uint32_t any_address_on_network,
                               std::uint8_t prefix) {
    DeviceId id;
    id.kind = Kind::Hardware;
    id.hardware = hw;
    id.prefix = prefix;
    id.network = any_address_on_network & network_mask(prefix);
    return id;
}

DeviceId DeviceId::by_address(std::uint32_t address) {
    DeviceId id;
    id.kind = Kind::Address;
    id.address = address;
    return id;
}

std::string DeviceId::text() const {
    if (kind == Kind::Address) return ipv4_to_text(address);
    return hardware.text() + " @ " + network_text(network, prefix);
}

std::size_t DeviceIdHash::operator()(const DeviceId& id) const noexcept {
    // FNV-1a over the fields that make the identity.
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    };
    mix(static_cast<std::uint64_t>(id.kind));
    for (std::uint8_t b : id.hardware.bytes) mix(b);
    mix(id.hardware.length);
    mix(id.network);
    mix(id.prefix);
    mix(id.address);
    return static_cast<std::size_t>(h);
}

std::string allowed_devices_text(const AllowedDevices& doc) {
    Json out = Json::object();
    out[ASK] = doc.ask_new_devices;
    Json list = Json::array();
    for (const AllowedDevice& d : doc.devices) {
        Json entry = Json::object();
        if (d.id.kind == DeviceId::Kind::Hardware) {
            entry[HARDWARE] = d.id.hardware.text();
            entry[NETWORK] = network_text(d.id.network, d.id.prefix);
            if (!d.last_address.empty()) entry[LAST_ADDRESS] = d.last_address;
        } else {
            entry[ADDRESS] = ipv4_to_text(d.id.address);
        }
        if (!d.allowed_at.empty()) entry[ALLOWED_AT] = d.allowed_at;
        list.push_back(std::move(entry));
    }
    out[DEVICES] = std::move(list);
    return crlf_lines(out.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace));
}

Result<AllowedDevices> parse_allowed_devices(const std::string& bytes) {
    const Result<Json> read = parse_json_document(bytes);
    if (!read) return read.status();
    const Json& doc = *read;
    if (!doc.is_object())
        return damaged(std::string("the document is not an object but ") + doc.type_name());
    AllowedDevices out;
    if (auto it = doc.find(ASK); it != doc.end()) {
        if (!it->is_boolean()) return damaged(std::string("\"") + ASK + "\" is not true or false");
        out.ask_new_devices = it->get<bool>();
    }
    auto list = doc.find(DEVICES);
    if (list == doc.end()) return out;
    if (!list->is_array()) return damaged(std::string("\"") + DEVICES + "\" is not a list");
    for (std::size_t i = 0; i < list->size(); ++i) {
        const Json& entry = (*list)[i];
        if (!entry.is_object())
            return damaged("devices[" + std::to_string(i) + "] is not an object");
        AllowedDevice d;
        const bool by_hardware = entry.contains(HARDWARE) || entry.contains(NETWORK);
        if (by_hardware == entry.contains(ADDRESS)) {
            return damaged("devices[" + std::to_string(i) + "] needs either \"" + HARDWARE +
                           "\" with \"" + NETWORK + "\", or \"" + ADDRESS + "\"");
        }
        if (by_hardware) {
            const Result<std::string> hw_text = text_member(entry, HARDWARE, i);
            if (!hw_text) return hw_text.status();
            auto hw = HardwareAddress::parse(*hw_text);
            if (!hw)
                return damaged("devices[" + std::to_string(i) +
                               "]: no hardware address: " + *hw_text);
            const Result<std::string> net = text_member(entry, NETWORK, i);
            if (!net) return net.status();
            const std::size_t slash = net->find('/');
            if (slash == std::string::npos)
                return damaged("devices[" + std::to_string(i) + "]: no /prefix: " + *net);
            const std::string prefix_text = net->substr(slash + 1);
            if (prefix_text.empty() || prefix_text.size() > 2 ||
                prefix_text.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(prefix_text) > 32) {
                return damaged("devices[" + std::to_string(i) + "]: no prefix length: " + *net);
            }
            const Result<std::uint32_t> network = parse_address(net->substr(0, slash), i);
            if (!network) return network.status();
            d.id = DeviceId::by_hardware(*hw, *network,
                                         static_cast<std::uint8_t>(std::stoi(prefix_text)));
            d.last_address = optional_text(entry, LAST_ADDRESS);
        } else {
            const Result<std::string> address_text = text_member(entry, ADDRESS, i);
            if (!address_text) return address_text.status();
            const Result<std::uint32_t> address = parse_address(*address_text, i);
            if (!address) return address.status();
            d.id = DeviceId::by_address(*address);
        }
        d.allowed_at = optional_text(entry, ALLOWED_AT);
        bool known = false;
        for (const AllowedDevice& e : out.devices) known = known || e.id == d.id;
        if (!known) out.devices.push_back(std::move(d));
    }
    return out;
}

AllowedDevicesFile::AllowedDevicesFile(std::filesystem::path file, FileSystem& files, Log& log,
                                       TimeSource now)
    : file_(std::move(file)), files_(files), log_(log), now_(std::move(now)) {
    temp_ = file_;
    temp_ += ".tmp";
}

AllowedDevices AllowedDevicesFile::load() {
    Result<std::string> bytes = files_.read_file(file_);
    if (bytes.code() == StatusCode::NotFound) return {};
    Result<AllowedDevices> doc = bytes ? parse_allowed_devices(*bytes) : bytes.status();
    if (doc) return std::move(*doc);
    log_.warning("허용한 기기 파일을 읽을 수 없음 — 허용한 기기 없음, 새 기기는 모두 확인: %s",
                 doc.text());
    unreadable_in_place_ = true;
    if (Status aside = set_aside(); !aside.ok()) {
        // Kept in place, and never written over: the next save tries again.
        log_.error("허용한 기기 파일을 옮기지 못함: %s", aside.text());
    }
    return {};
}

Status AllowedDevicesFile::set_aside() {
    const LocalTime when = now_ ? now_() : LocalTime{1970, 1, 1, 0, 0, 0};
    Result<std::optional<std::filesystem::path>> target =
        move_unreadable_aside(files_, file_, when);
    if (!target) return target.status();
    unreadable_in_place_ = false;
    if (*target) log_.warning("읽을 수 없는 허용한 기기 파일을 옮겨 둠: %s", path_text(**target));
    return Status::done();
}

bool AllowedDevicesFile::save(const AllowedDevices& doc) {
    bool temp_written = false;
    auto failed = [&](std::string_view why) {
        if (temp_written) files_.remove_file(temp_);
        log_.error("허용한 기기 저장 실패: %s", why);
        return false;
    };
    try {
        const std::string text = allowed_devices_text(doc);
        if (unreadable_in_place_) {
            if (Status aside = set_aside(); !aside.ok()) return failed(aside.text());
        }
        temp_written = true;  // even a failed write may leave a partial file behind
        if (Status s = files_.write_file_flushed(temp_, text); !s.ok()) return failed(s.text());
        if (Status s = files_.replace_file(temp_, file_); !s.ok()) return failed(s.text());
        return true;
    } catch (const std::exception& e) {
        return failed(e.what());
    }
}

}  // namespace tapmira
