#pragma once
// The one portable adapter: Winsock and BSD datagram sockets behind one small wrapper.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"

namespace tapmira {

struct Endpoint {
    std::uint32_t address = 0;  // host byte order
    std::uint16_t port = 0;
    std::string ip_text() const;
    static std::optional<Endpoint> parse(const std::string& dotted, std::uint16_t port);
};

std::string ipv4_to_text(std::uint32_t address);

// One datagram received into a buffer.
struct ReceivedDatagram {
    std::size_t size = 0;
    Endpoint from;
    // Longer than its buffer: what is there is only the start of it (batch receives only;
    // a single receive fails instead).
    bool truncated = false;
};

// The codes of a receive's failure that leave the socket fine: a report about an earlier
// datagram (a port unreachable answer), and receive_now's "nothing has arrived yet". Any
// other failure is the socket's own, or its close.
inline constexpr StatusCode RECEIVE_REPORT = StatusCode::Refused;
inline constexpr StatusCode NOTHING_RECEIVED_YET = StatusCode::NotFound;

// What the receive loop needs of a socket; fakes implement it in tests.
class DatagramSocket {
  public:
    virtual ~DatagramSocket() = default;
    virtual Result<ReceivedDatagram> receive(std::span<std::byte> buffer) = 0;
    // Waits as receive does for one datagram, then takes without waiting those already there,
    // up to one per buffer (`got` as long as `buffers`); how many, at least one. Where the
    // system has no batch receive, one per call.
    virtual Result<std::size_t> receive_batch(std::span<const std::span<std::byte>> buffers,
                                              std::span<ReceivedDatagram> got) {
        Result<ReceivedDatagram> one = receive(buffers[0]);
        if (!one) return one.status();
        got[0] = *one;
        return std::size_t{1};
    }
    // Like receive, but never waits: NOTHING_RECEIVED_YET when no datagram is there yet.
    virtual Result<ReceivedDatagram> receive_now(std::span<std::byte>) {
        return Status(NOTHING_RECEIVED_YET, "nothing received yet");
    }
    virtual Status send_to(std::span<const std::byte> data, const Endpoint& to) = 0;
};

// Must be called once before any socket is made (WSAStartup on Windows).
[[nodiscard]] Status net_startup();
// The host-name query; empty text when it fails.
std::string host_name();

// Where a received datagram came in: the interface's index, and the address it was sent to
// (one of ours, a broadcast or a group). Zero where the system did not say.
struct PacketInfo {
    std::uint32_t interface_index = 0;
    std::uint32_t destination = 0;  // host byte order
};
struct DatagramWithInfo {
    ReceivedDatagram datagram;
    PacketInfo info;
};

class UdpSocket final : public DatagramSocket {
  public:
    // A closed socket until `open` succeeds.
    UdpSocket() = default;
    // Makes this an IPv4 UDP socket.
    Status open();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket() override;

    // Refuses every later bind of the same port by anyone (SO_EXCLUSIVEADDRUSE on Windows,
    // the default elsewhere).
    Status set_exclusive_address();
    // Lets several sockets share a port (SO_REUSEADDR), each setting it.
    Status set_reuse_address();
    // Windows reports an ICMP port-unreachable for an earlier send to the next receive.
    bool disable_connection_reset_reports();
    Status bind(const std::string& ip, std::uint16_t port);
    Status connect(const Endpoint& to);
    Result<Endpoint> local_endpoint() const;
    // Asks for a receive buffer of `bytes`; returns the size the system then reports (Linux
    // reports twice what it grants), 0 when it refused.
    int set_receive_buffer(int bytes) noexcept;
    // Receive time-out; 0 is blocking.
    bool set_receive_timeout_ms(int ms);

    // The interface by its address and its index: Linux goes by the index, which outlives a
    // change of address; Windows by the address. Joining where the socket is a member already
    // is no failure.
    Status join_multicast(std::uint32_t group, std::uint32_t interface_address,
                          std::uint32_t interface_index = 0);
    Status leave_multicast(std::uint32_t group, std::uint32_t interface_address,
                           std::uint32_t interface_index = 0);
    Status set_multicast_interface(std::uint32_t interface_address,
                                   std::uint32_t interface_index = 0);
    Status set_multicast_ttl(int ttl);
    Status set_multicast_loop(bool on);
    // Group datagrams only for groups this socket joined, on the interfaces it joined them
    // (Linux otherwise delivers every group any socket joined; Windows already behaves so).
    Status restrict_multicast_to_joined();

    Result<ReceivedDatagram> receive(std::span<std::byte> buffer) override;
    Result<ReceivedDatagram> receive_now(std::span<std::byte> buffer) override;
    Result<std::size_t> receive_batch(std::span<const std::span<std::byte>> buffers,
                                      std::span<ReceivedDatagram> got) override;
    // Makes receive_with_info tell the arriving interface (IP_PKTINFO).
    Status enable_packet_info();
    Result<DatagramWithInfo> receive_with_info(std::span<std::byte> buffer);
    Status send_to(std::span<const std::byte> data, const Endpoint& to) override;

    // Safe to call from another thread: a receive blocked in this socket then fails.
    void close() noexcept;
    bool is_open() const { return handle_.load() != INVALID; }

  private:
    static constexpr std::intptr_t INVALID = -1;
    std::atomic<std::intptr_t> handle_{INVALID};
    // POSIX only: the number of a descriptor close() let go of, kept taken until the object
    // goes, so that a thread still inside a call with it never reaches one opened since.
    std::atomic<std::intptr_t> retired_{INVALID};
};

}  // namespace tapmira
