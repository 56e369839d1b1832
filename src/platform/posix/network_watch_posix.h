#pragma once
#include <functional>
#include <thread>

#include "platform/network_watch.h"

namespace tapmira {

// A netlink socket subscribed to link and IPv4 address changes, read on a thread of its own.
class PosixNetworkWatch final : public NetworkWatch {
  public:
    PosixNetworkWatch() = default;
    PosixNetworkWatch(const PosixNetworkWatch&) = delete;
    PosixNetworkWatch& operator=(const PosixNetworkWatch&) = delete;
    ~PosixNetworkWatch() override { stop(); }

    bool start(std::function<void()> changed) override;
    void stop() override;

  private:
    void read_loop();

    std::function<void()> changed_;
    int netlink_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::thread reader_;
};

}  // namespace tapmira
