#pragma once
// The receiver's DNS-SD advertisement: one "_tapmira._udp" instance named after the PC,
// registered at start and withdrawn at the orderly stop.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/constants.h"
#include "base/log.h"
#include "channel/interface_monitor.h"
#include "channel/mdns_engine.h"
#include "channel/mdns_responder.h"

namespace tapmira {

inline constexpr const char* MDNS_SERVICE_TYPE = "_tapmira._udp.local.";

// What the advertisement needs of a responder; tests give it fakes.
class ServiceResponder {
  public:
    virtual ~ServiceResponder() = default;
    virtual Status register_service(const MdnsServiceInfo& info) = 0;
    virtual Status unregister_service(const MdnsServiceInfo& info) = 0;
    virtual void close() = 0;
    // Threads of the responder that outlived its close, and what they use with them.
    virtual bool left_running() const { return false; }
};

// Creates a responder, or says why it cannot.
using ResponderFactory = std::function<Result<std::unique_ptr<ServiceResponder>>()>;

// The real responder (MdnsResponder) behind the port above, serving the interfaces that
// `monitor` follows (without one, those of the moment it is made).
ResponderFactory mdns_responder_factory(MdnsResponder::Options options = {},
                                        InterfaceMonitor* monitor = nullptr);

// The host name as one DNS label: returned unchanged when it is a valid one already.
// Otherwise: only the part before the first dot; ASCII other than letters, digits and '-'
// (and bytes that are not UTF-8) becomes '-', runs of those collapse into one; non-ASCII
// UTF-8 stays (RFC 6762 §16); no '-' at either end; cut to 63 bytes on a character
// boundary; "tapmira" when nothing is left.
std::string dns_label_from_host_name(std::string_view host);

// The service record for `label` and `port`; each interface answers with its own address.
MdnsServiceInfo build_service_info(const std::string& label, std::uint16_t port);

class MdnsAdvertiser {
  public:
    MdnsAdvertiser(Log& log, ResponderFactory factory, std::function<std::string()> host_name,
                   std::uint16_t port = PORT);

    // Never fails outward: a failure is one warning line and the receiver runs on.
    void start_mdns_advertise() noexcept;
    void stop_mdns_advertise() noexcept;

    bool holds_responder() const { return mdns_responder_ != nullptr; }
    // A responder closed by the stop left threads running: what they use must not go.
    bool left_threads_running() const { return left_running_; }
    const std::optional<MdnsServiceInfo>& service_info() const { return mdns_service_info_; }

  private:
    Log& log_;
    ResponderFactory factory_;
    std::function<std::string()> host_name_;
    std::uint16_t port_;

    std::unique_ptr<ServiceResponder> mdns_responder_;
    std::optional<MdnsServiceInfo> mdns_service_info_;
    // A responder whose withdrawal failed: not closed, not the current one any more.
    std::unique_ptr<ServiceResponder> left_open_;
    bool left_running_ = false;
};

}  // namespace tapmira
