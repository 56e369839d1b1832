#include "channel/datagram_server.h"

#include <charconv>
#include <system_error>
#include <vector>

#include "base/constants.h"
#include "base/json_flat.h"
#include "platform/threads.h"

namespace tapmira {
namespace {

bool is_text(const Json& v, std::string_view s) {
    return v.is_string() && v.get_ref<const std::string&>() == s;
}

bool equals_scan_ignoring_case(std::string_view s) {
    if (s.size() != 4) return false;
    static constexpr char SCAN[] = "scan";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != SCAN[i]) return false;
    }
    return true;
}

// How a request's type shows in log lines.
std::string display(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

}  // namespace

std::string pin_text_form(const Json& request) {
    auto it = request.find("pin");
    if (it == request.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    // Fractions, exponents, literals and containers can never be six digits.
    std::string form = "<";
    form += it->type_name();
    form += '>';
    return form;
}

std::vector<FoldRule> datagram_fold_rules() {
    return {
        {"PIN 실패 [%s] 최근 %d회 (%.0f초 창)", "PIN 실패", MAX_FAILURES},
        {"IP 잠금: %s (%d초)", "IP 잠금", MAX_FAILURES},
        {"PIN 잠금 중 접근 차단: %s", "PIN 잠금 중 접근 차단", 3},
        {"JSON 파싱 실패 from %s", "JSON 파싱 실패", 3},
        {"UDP 처리 오류 [%s]: %s", "UDP 처리 오류", 3},
        {"UDP 수신 보고 무시: %s", "UDP 수신 보고 무시", 3},
        {"handle_command 오류 [%s]: %s", "handle_command 오류", 3},
        {"명령 스레드 한도(%d) 초과 — %s 무시", "명령 스레드 한도 초과", 3},
        {"처리되지 않은 명령: %s", "처리되지 않은 명령", 3},
        {"알 수 없는 키 이름 무시: %s", "알 수 없는 키 이름 무시", 3},
        {"mouse_queue 폭주: %s drop", "mouse_queue 폭주", 3},
    };
}

std::string get_local_ip(const char* probe_address) {
    UdpSocket sock;
    if (Status made = sock.open(); !made.ok()) throw std::runtime_error(made.text());
    auto probe = Endpoint::parse(probe_address, 80);
    if (!probe || !sock.connect(*probe).ok()) return "127.0.0.1";
    Result<Endpoint> local = sock.local_endpoint();
    return local ? local->ip_text() : "127.0.0.1";
}

RefreshedText::RefreshedText(std::function<std::string()> find_out, MonotonicClock& clock,
                             double refresh)
    : find_out_(std::move(find_out)), clock_(clock), refresh_(refresh) {}

std::string RefreshedText::get() {
    double now = clock_.now();
    std::lock_guard lock(mutex_);
    if (!known_ || now - found_at_ >= refresh_ || now < found_at_) {
        text_ = find_out_();
        known_ = true;
        found_at_ = now;
    }
    return text_;
}

std::string layout_reply(const Json& db) {
    return "{\"type\": \"shortcuts_sync\", \"shortcuts_db\": " + dump_ascii_line(db) + "}";
}

DatagramServer::DatagramServer(Log& log, PinGuard& guard, LayoutStore& store, HostInfo host,
                               ProcessShortcut process_shortcut, MonotonicClock* clock,
                               FlatCommands flat)
    : log_(log),
      guard_(guard),
      store_(store),
      host_(std::move(host)),
      process_shortcut_(std::move(process_shortcut)),
      flat_(std::move(flat)),
      layout_replies_(clock ? *clock : steady_clock_) {}

template <class HandOff>
void DatagramServer::let_in(std::uint32_t sender, HandOff&& hand_off) {
    if (admit_ && !admit_(sender)) return;
    if (on_pin_accepted_) on_pin_accepted_(sender);
    hand_off();
}

std::string DatagramServer::discovery_reply(const std::string& sender_ip) const {
    std::string reply = "device_info:";
    reply += host_.host_name();
    reply += '|';
    reply += host_.local_ip_for ? host_.local_ip_for(sender_ip) : host_.local_ip();
    reply += "|win|";
    reply += guard_.server_pin();
    reply += '|';
    reply += APP_VERSION;
    return reply;
}

RecvStatus BurstReceiver::next(std::span<std::byte> buffer, std::size_t& received, Endpoint& from,
                               std::string& error) {
    RecvStatus status = RecvStatus::Empty;
    if (wakes_.owed() && handled_in_burst_ < BURST_LIMIT) {
        status = socket_.receive_now(buffer, received, from, error);
        if (status != RecvStatus::Empty && handled_in_burst_ >= WAKE_AT_ONCE)
            wakes_.hold_from_now();
    }
    if (status == RecvStatus::Empty) {
        wakes_.send();
        handled_in_burst_ = 0;
        status = socket_.receive(buffer, received, from, error);
    }
    ++handled_in_burst_;
    return status;
}

void DatagramServer::run(DatagramSocket& socket) {
    log_.info("UDP 서버 시작 (포트 %d)", PORT);
    std::vector<std::byte> buffer(65535);
    BurstReceiver incoming(socket);
    for (;;) {
        std::size_t received = 0;
        Endpoint from;
        std::string error;
        RecvStatus status = incoming.next(buffer, received, from, error);
        if (status == RecvStatus::Transient) {
            // A phone that closed its socket before our reply arrived: keep serving.
            log_.debug("UDP 수신 보고 무시: %s", error);
            continue;
        }
        if (status != RecvStatus::Ok) {
            log_.info("UDP 소켓 종료");
            return;
        }
        handle_datagram(std::span<const std::byte>(buffer.data(), received), from.address,
                        [&](std::string_view bytes) {
                            Status sent = socket.send_to(
                                std::as_bytes(std::span(bytes.data(), bytes.size())), from);
                            if (!sent.ok()) throw std::runtime_error(sent.text());
                        });
    }
}

void DatagramServer::handle_datagram(std::span<const std::byte> bytes, std::uint32_t sender,
                                     const Reply& reply) {
    try {
        std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        validate_utf8(raw);
        std::string_view text = trim_unicode_space(raw);
        if (text.empty() || text.front() != '{') {
            if (equals_scan_ignoring_case(text)) reply(discovery_reply(ipv4_to_text(sender)));
            return;
        }
        if (flat_.takes && flat_.process) {
            if (auto flat = read_flat_request(text); flat && handle_flat(*flat, sender, reply))
                return;
        }
        Json request = parse_valid_utf8_json(text);
        static const Json EMPTY_TYPE = "";
        auto type_it = request.find("type");
        const Json& type = type_it == request.end() ? EMPTY_TYPE : *type_it;
        if (is_text(type, "scan")) {
            reply(discovery_reply(ipv4_to_text(sender)));
            return;
        }
        if (is_text(type, "ping")) {
            reply("pong");
            return;
        }
        if (!guard_.check_pin(sender, pin_text_form(request))) {
            reply(INVALID_PIN_REPLY);
            return;
        }
        let_in(sender, [&] {
            if (is_text(type, "fetch_shortcuts")) {
                fetch_shortcuts(ipv4_to_text(sender), reply);
            } else if (is_text(type, "sync_shortcuts")) {
                sync_shortcuts(std::move(request));
            } else {
                Json type_copy = type;  // `type` lives inside the request handed over
                handle_command(type_copy, std::move(request));
            }
        });
    } catch (const JsonSyntaxError&) {
        log_.warning("JSON 파싱 실패 from %s", ipv4_to_text(sender));
    } catch (const std::exception& e) {
        log_.error("UDP 처리 오류 [%s]: %s", ipv4_to_text(sender), e.what());
    }
}

void DatagramServer::fetch_shortcuts(const std::string& ip, const Reply& reply) {
    std::string out = store_.with_db(layout_reply);
    if (out.size() > MAX_DATAGRAM_PAYLOAD) {
        throw std::runtime_error("shortcuts 응답이 " + std::to_string(out.size()) +
                                 "바이트로 한 데이터그램(" + std::to_string(MAX_DATAGRAM_PAYLOAD) +
                                 "바이트)보다 커서 보낼 수 없음");
    }
    switch (layout_replies_.take(ip)) {
        case ReplyBudget::Verdict::Send:
            reply(out);
            return;
        case ReplyBudget::Verdict::Refuse:
            log_.warning("shortcuts 응답 한도 초과 [%s]: %d회 후 %d초에 1회 — 보내지 않음", ip,
                         ReplyBudget::BURST, static_cast<int>(ReplyBudget::REFILL_SECONDS));
            return;
        case ReplyBudget::Verdict::RefuseAgain:
            return;
    }
}

void DatagramServer::sync_shortcuts(Json request) {
    if (!store_.sync(std::move(request))) return;
    // Stored either way; but a document whose reply outgrows a datagram can never be fetched.
    std::size_t size = store_.with_db([](const Json& db) { return layout_reply(db).size(); });
    if (size > MAX_DATAGRAM_PAYLOAD) {
        log_.warning(
            "shortcuts DB는 저장했지만 가져올 수 없음: 응답 %d바이트 > 데이터그램 한도 %d바이트",
            size, MAX_DATAGRAM_PAYLOAD);
    }
}

bool DatagramServer::handle_flat(const FlatRequest& request, std::uint32_t sender,
                                 const Reply& reply) {
    using Kind = FlatValue::Kind;
    // An absent type reads as "", which is no flat command either.
    if (request.type.kind != Kind::String) return false;
    const std::string_view type = request.type.text;
    if (type == "scan") {
        reply(discovery_reply(ipv4_to_text(sender)));
        return true;
    }
    if (type == "ping") {
        reply("pong");
        return true;
    }
    if (!flat_.takes(type)) return false;
    const std::optional<std::int64_t> dx = whole_number(request.dx);
    const std::optional<std::int64_t> dy = whole_number(request.dy);
    // The general road words the error for a field without a whole-number reading.
    if (!dx || !dy) return false;

    // The PIN's text as pin_text_form gives it.
    char digits[24];
    std::string_view pin;
    const FlatValue& p = request.pin;
    switch (p.kind) {
        case Kind::Absent:
            break;
        case Kind::String:
            pin = p.text;
            break;
        case Kind::True:
        case Kind::False:
            pin = "<boolean>";
            break;
        case Kind::Null:
            pin = "<null>";
            break;
        case Kind::Number: {
            // Whole numbers by their value, so "-0" is "0".
            std::to_chars_result end{digits, {}};
            if (p.number.kind == json_lexer::JsonNumber::Kind::Unsigned) {
                end = std::to_chars(digits, digits + sizeof digits, p.number.u);
            } else if (p.number.kind == json_lexer::JsonNumber::Kind::Signed) {
                end = std::to_chars(digits, digits + sizeof digits, p.number.i);
            } else {
                pin = "<number>";
                break;
            }
            pin = std::string_view(digits, static_cast<std::size_t>(end.ptr - digits));
            break;
        }
    }
    if (!guard_.check_pin(sender, pin)) {
        reply(INVALID_PIN_REPLY);
        return true;
    }
    // A scroll's thread outlives the datagram: it names its type by a text of its own.
    const bool is_scroll = type == "scroll";
    const std::string_view name = is_scroll ? std::string_view("scroll") : type;
    let_in(sender, [&] {
        run_command(
            is_scroll, [name] { return std::string(name); },
            [this, name, dx = *dx, dy = *dy] { flat_.process(name, dx, dy); });
    });
    return true;
}

template <class Shown, class Call>
void DatagramServer::run_command(bool is_scroll, const Shown& shown, Call call) {
    auto run = [this](const auto& shown, const auto& call) {
        try {
            call();
        } catch (const std::exception& e) {
            log_.error("handle_command 오류 [%s]: %s", shown(), e.what());
        } catch (...) {
            log_.error("handle_command 오류 [%s]: %s", shown(), "unknown error");
        }
    };
    if (!is_scroll) {
        run(shown, call);
        return;
    }
    // One thread per scroll, but never an unbounded number of them.
    if (command_threads_.fetch_add(1) >= MAX_COMMAND_THREADS) {
        command_threads_.fetch_sub(1);
        log_.warning("명령 스레드 한도(%d) 초과 — %s 무시", MAX_COMMAND_THREADS, shown());
        return;
    }
    try {
        std::thread t = start_thread("Cmd-" + shown(), [this, run, shown, call = std::move(call)] {
            run(shown, call);
            command_threads_.fetch_sub(1);
        });
        t.detach();
    } catch (const std::system_error& e) {
        command_threads_.fetch_sub(1);
        log_.error("handle_command 오류 [%s]: %s", shown(), e.what());
    }
}

void DatagramServer::handle_command(const Json& cmd_type, Json request) {
    if (cmd_type.is_array() || cmd_type.is_object()) {
        throw std::runtime_error(std::string("command type must not be ") + cmd_type.type_name());
    }
    run_command(
        is_text(cmd_type, "scroll"), [type = cmd_type] { return display(type); },
        [this, type = cmd_type, copy = CommandRequest{std::move(request)}] {
            process_shortcut_(type, copy);
        });
}

}  // namespace tapmira
