#pragma once
// The mDNS/DNS-SD responder: MdnsEngine on UDP port 5353, one socket per IPv4 interface
// that can multicast, sharing the port with the system's own responder.
#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel/mdns_engine.h"
#include "base/log.h"
#include "platform/udp_socket.h"

namespace tapmira {

class MdnsResponder {
  public:
    struct Options {
        std::uint16_t port = MDNS_PORT;
        std::uint32_t group = MDNS_GROUP;
        // Interface addresses to serve; empty: every IPv4 interface that can multicast.
        std::vector<std::uint32_t> interfaces;
        // Where a rename after a name conflict is reported; may be null.
        Log* log = nullptr;
    };

    // Opens the sockets and starts the threads; null with `error` when no interface could
    // be served.
    static std::unique_ptr<MdnsResponder> create(const Options& options, std::string& error);
    MdnsResponder(const MdnsResponder&) = delete;
    MdnsResponder& operator=(const MdnsResponder&) = delete;
    ~MdnsResponder();

    // Probing starts at once and announcing follows by itself; this does not wait for it.
    bool register_service(const MdnsServiceInfo& info, std::string& error);
    // Sends the goodbyes before it returns; false only when none of them could be sent.
    bool unregister_service(std::string& error);
    // Stops the threads and closes the sockets, waiting at most kCloseWait for the threads.
    // False when some did not end: the object must then be kept alive. Idempotent.
    bool close() noexcept;
    static constexpr std::chrono::seconds kCloseWait{2};

    std::string instance_label() const;
    MdnsEngine::Phase phase() const;
    const std::vector<std::uint32_t>& interfaces() const { return addresses_; }

  private:
    MdnsResponder(const Options& options, std::vector<std::uint32_t> addresses,
                  std::vector<std::unique_ptr<UdpSocket>> sockets);
    void start_counted(std::string name, std::function<void()> body);
    void receive_loop(std::size_t iface);
    void timer_loop();
    // Number of packets sent; the last failure's text in `error`.
    std::size_t send(const MdnsOutbox& out, std::string& error);

    Options options_;
    std::vector<std::uint32_t> addresses_;
    std::vector<std::unique_ptr<UdpSocket>> sockets_;
    std::unique_ptr<MdnsEngine> engine_;

    mutable std::mutex mutex_;  // guards engine_
    std::condition_variable wake_;
    std::atomic<bool> closing_{false};
    int running_ = 0;  // threads not yet ended, under mutex_
    std::condition_variable done_;
    bool abandoned_ = false;
    std::mutex close_mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace tapmira
