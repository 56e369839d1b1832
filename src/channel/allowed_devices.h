#pragma once
// The devices the person at the PC has let in, and whether a new one is asked about at all:
// the file "allowed_devices.json" of the data folder, written whole or not at all.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/local_time.h"
#include "base/log.h"
#include "platform/file_system.h"
#include "platform/neighbour_table.h"

namespace tapmira {

// What makes a device the same device: its hardware address together with the network it is
// on, where the PC's neighbour table knows it; otherwise its address.
struct DeviceId {
    enum class Kind : std::uint8_t { Hardware, Address };
    Kind kind = Kind::Address;
    HardwareAddress hardware;   // Hardware
    std::uint32_t network = 0;  // Hardware: the network's address, host bits zero
    std::uint8_t prefix = 0;    // Hardware: its prefix length
    std::uint32_t address = 0;  // Address: the device's address

    static DeviceId by_hardware(const HardwareAddress& hw, std::uint32_t any_address_on_network,
                                std::uint8_t prefix);
    static DeviceId by_address(std::uint32_t address);
    // "02-00-5E-10-00-01 @ 192.0.2.0/24" or "192.0.2.23", for log lines.
    std::string text() const;
    friend bool operator==(const DeviceId&, const DeviceId&) = default;
};

struct DeviceIdHash {
    std::size_t operator()(const DeviceId& id) const noexcept;
};

// "192.0.2.0/24"; `network` is taken with its host bits cleared.
std::string network_text(std::uint32_t network, std::uint8_t prefix);

struct AllowedDevice {
    DeviceId id;
    std::string last_address;  // the address it had when allowed (for a person reading the file)
    std::string allowed_at;    // "YYYY-MM-DD HH:MM:SS", local time
};

struct AllowedDevices {
    bool ask_new_devices = true;
    std::vector<AllowedDevice> devices;
};

// The file's bytes: 2-space indent, CR LF, no line break after the last brace.
std::string allowed_devices_text(const AllowedDevices& doc);
// Invalid (with the reason) for anything but a document of this form, one wrong member
// anywhere included: such a file lets nobody in.
Result<AllowedDevices> parse_allowed_devices(const std::string& bytes);

class AllowedDevicesFile {
  public:
    using TimeSource = std::function<LocalTime()>;
    AllowedDevicesFile(std::filesystem::path file, FileSystem& files, Log& log, TimeSource now);

    // The document at start. No file: asking on, nobody allowed, no line. A file that cannot
    // be read is moved aside (a warning line says where) and the same empty document serves.
    AllowedDevices load();
    // Writes `doc` through a temporary file renamed over the old one; false (with a log line)
    // when that failed. An unreadable file that could not be moved aside is never written over.
    bool save(const AllowedDevices& doc);

    const std::filesystem::path& path() const { return file_; }

  private:
    Status set_aside();

    std::filesystem::path file_;
    std::filesystem::path temp_;
    FileSystem& files_;
    Log& log_;
    TimeSource now_;
    bool unreadable_in_place_ = false;
};

}  // namespace tapmira
