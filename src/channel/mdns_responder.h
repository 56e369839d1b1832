#pragma once
// The mDNS/DNS-SD responder: MdnsEngine on UDP port 5353, one socket for every interface,
// sharing the port with the system's own responder. It serves the interfaces it is told of,
// each with its own addresses, and follows them as they come and go.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/thread_annotations.h"
#include "channel/mdns_engine.h"
#include "platform/network_watch.h"
#include "platform/udp_socket.h"

namespace tapmira {

// The links to serve among the system's interfaces: those that can multicast, loopback
// aside, each with its addresses in the system's order.
std::vector<MdnsLink> mdns_links_of(const std::vector<Ipv4Interface>& interfaces);

class MdnsResponder {
  public:
    struct Options {
        std::uint16_t port = MDNS_PORT;
        std::uint32_t group = MDNS_GROUP;
        // Where renames and group memberships that failed are reported; may be null.
        Log* log = nullptr;
    };

    // Opens the socket and starts the threads; it serves no interface until set_interfaces.
    // A failure when the socket cannot be set up or the threads cannot start.
    static Result<std::unique_ptr<MdnsResponder>> create(const Options& options);
    MdnsResponder(const MdnsResponder&) = delete;
    MdnsResponder& operator=(const MdnsResponder&) = delete;
    ~MdnsResponder();

    // The system's interfaces as they are now. A new one is joined, probed and announced on;
    // one that is gone gets its goodbyes where they can still be sent. `resumed`: after a
    // sleep, join every group again (the system may have dropped them) and announce anew.
    void set_interfaces(const std::vector<Ipv4Interface>& interfaces, bool resumed = false);

    // Probing starts at once and announcing follows by itself; this does not wait for it.
    Status register_service(const MdnsServiceInfo& info);
    // Sends the goodbyes before it returns; fails only when none of them could be sent.
    Status unregister_service();
    // Stops the threads and closes the socket, waiting at most CLOSE_WAIT for the threads.
    // False when some did not end: the object must then be kept alive. Idempotent.
    bool close() noexcept;
    static constexpr std::chrono::seconds CLOSE_WAIT{2};

    std::string instance_label() const;
    MdnsEngine::Phase phase() const;
    std::vector<MdnsLink> links() const;
    std::uint16_t port() const { return port_; }

  private:
    MdnsResponder(const Options& options, std::unique_ptr<UdpSocket> socket, std::uint16_t port);
    void start_counted(std::string name, std::function<void()> body);
    void receive_loop();
    void timer_loop();
    // Done when the outbox is empty or a packet of it went out; otherwise the last failure.
    Status send(const MdnsOutbox& out);
    // The link a datagram came in on; under mutex_.
    std::uint32_t arrival_link(const PacketInfo& info, const Endpoint& from) const REQUIRES(mutex_);

    Options options_;
    std::unique_ptr<UdpSocket> socket_;
    std::uint16_t port_;
    std::unique_ptr<MdnsEngine> engine_ GUARDED_BY(mutex_);

    mutable Mutex mutex_;  // guards engine_, links_ and networks_
    std::vector<MdnsLink> links_ GUARDED_BY(mutex_);
    std::vector<Ipv4Interface> networks_ GUARDED_BY(mutex_);  // the addresses of the links served
    Mutex send_mutex_;        // the multicast interface and the send that goes out by it
    Mutex interfaces_mutex_;  // one change of interfaces at a time
    CondVar wake_;
    std::atomic<bool> closing_{false};
    int running_ GUARDED_BY(mutex_) = 0;  // threads not yet ended
    CondVar done_;
    Mutex close_mutex_;
    bool abandoned_ GUARDED_BY(close_mutex_) = false;
    std::vector<std::thread> threads_ GUARDED_BY(close_mutex_);
};

}  // namespace tapmira
