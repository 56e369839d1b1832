#include "channel/mdns_advertise.h"

#include <stdexcept>

#include "base/thread_annotations.h"
#include "base/utf8.h"

namespace tapmira {
namespace {

class RealResponder final : public ServiceResponder {
  public:
    RealResponder(std::unique_ptr<MdnsResponder> r, InterfaceMonitor* monitor)
        : r_(std::move(r)), monitor_(monitor) {
        if (!monitor_) {
            r_->set_interfaces(ipv4_interfaces().value_or(std::vector<Ipv4Interface>{}));
            return;
        }
        // Subscribed before the first list is taken, so no change falls between the two; a
        // list older than one already served is not served again.
        subscription_ = monitor_->subscribe(
            [this](const InterfaceSnapshot& s, bool resumed) { serve(s, resumed); });
        serve(*monitor_->current(), false);
    }
    ~RealResponder() override { unsubscribe(); }
    Status register_service(const MdnsServiceInfo& info) override {
        return r_->register_service(info);
    }
    Status unregister_service(const MdnsServiceInfo&) override { return r_->unregister_service(); }
    void close() override {
        unsubscribe();
        // Threads that outlived the close still use the responder: it ends with the process.
        if (!r_->close()) (void)r_.release();
    }
    bool left_running() const override { return !r_; }

  private:
    void serve(const InterfaceSnapshot& s, bool resumed) {
        MutexLock lock(serve_mutex_);
        if (s.generation < served_generation_) return;
        served_generation_ = s.generation;
        r_->set_interfaces(s.interfaces, resumed);
    }
    void unsubscribe() {
        if (monitor_ && subscription_) monitor_->unsubscribe(subscription_);
        subscription_ = 0;
    }

    std::unique_ptr<MdnsResponder> r_;
    InterfaceMonitor* monitor_;
    std::size_t subscription_ = 0;
    Mutex serve_mutex_;
    std::uint64_t served_generation_ GUARDED_BY(serve_mutex_) = 0;
};

bool ascii_ldh(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

void trim_hyphens(std::string& s) {
    std::size_t a = s.find_first_not_of('-');
    if (a == std::string::npos) {
        s.clear();
        return;
    }
    s = s.substr(a, s.find_last_not_of('-') - a + 1);
}

}  // namespace

ResponderFactory mdns_responder_factory(MdnsResponder::Options options, InterfaceMonitor* monitor) {
    return [options, monitor]() -> Result<std::unique_ptr<ServiceResponder>> {
        auto r = MdnsResponder::create(options);
        if (!r) return r.status();
        return std::unique_ptr<ServiceResponder>(
            std::make_unique<RealResponder>(std::move(*r), monitor));
    };
}

std::string dns_label_from_host_name(std::string_view host) {
    std::string_view part = host.substr(0, host.find('.'));
    if (part.empty()) part = host;
    std::string out;
    auto replaced = [&] {
        if (!out.empty() && out.back() != '-') out += '-';
    };
    for (std::size_t i = 0; i < part.size();) {
        auto c = static_cast<unsigned char>(part[i]);
        if (c < 0x80) {
            if (ascii_ldh(c)) {
                out += static_cast<char>(c);
            } else {
                replaced();
            }
            ++i;
            continue;
        }
        std::size_t n = utf8_sequence_length(part, i);
        if (n == 0) {
            replaced();
            ++i;
        } else {
            out.append(part.substr(i, n));
            i += n;
        }
    }
    trim_hyphens(out);
    if (out.size() > 63) {
        out.resize(utf8_prefix_length(out, 63));
        trim_hyphens(out);
    }
    return out.empty() ? "tapmira" : out;
}

MdnsServiceInfo build_service_info(const std::string& label, std::uint16_t port) {
    MdnsServiceInfo info;
    info.type = MDNS_SERVICE_TYPE;
    info.name = label + "." + MDNS_SERVICE_TYPE;
    info.port = port;
    info.properties = {{"os", "win"}, {"version", APP_VERSION}};
    info.server = label + ".local.";
    return info;
}

MdnsAdvertiser::MdnsAdvertiser(Log& log, ResponderFactory factory,
                               std::function<std::string()> host_name, std::uint16_t port)
    : log_(log), factory_(std::move(factory)), host_name_(std::move(host_name)), port_(port) {}

void MdnsAdvertiser::start_mdns_advertise() noexcept {
    auto failed = [this](std::string_view why) {
        log_.warning("[mDNS] 광고 실패(서버는 정상 동작): %s", why);
    };
    try {
        if (!factory_) return failed("mDNS responder unavailable");
        std::string label = dns_label_from_host_name(host_name_ ? host_name_() : std::string());
        auto responder = factory_();
        if (!responder) return failed(responder.text());
        mdns_responder_ = std::move(*responder);
        mdns_service_info_ = build_service_info(label, port_);
        if (Status registered = mdns_responder_->register_service(*mdns_service_info_);
            !registered.ok())
            return failed(registered.text());
        log_.info("[mDNS] _tapmira._udp 광고 시작 (%s:%d)", label, port_);
    } catch (const std::exception& e) {
        failed(e.what());
    } catch (...) {
        failed("unknown error");
    }
}

void MdnsAdvertiser::stop_mdns_advertise() noexcept {
    if (mdns_responder_) {
        bool withdrawn = false;
        try {
            withdrawn = !mdns_service_info_ ||
                        mdns_responder_->unregister_service(*mdns_service_info_).ok();
        } catch (...) {
        }
        if (withdrawn) {
            try {
                mdns_responder_->close();
            } catch (...) {
            }
            left_running_ = left_running_ || mdns_responder_->left_running();
            mdns_responder_.reset();
        } else {
            // A failed withdrawal skips the close: the responder is left as it is, to end
            // with the process, which the stop sequence ends moments later.
            left_open_ = std::move(mdns_responder_);
        }
    }
    mdns_service_info_.reset();
}

}  // namespace tapmira
