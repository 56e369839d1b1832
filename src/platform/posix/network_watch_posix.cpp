#include "platform/posix/network_watch_posix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <system_error>

#include "platform/threads.h"

namespace tapmira {

std::optional<std::vector<Ipv4Interface>> ipv4_interfaces() {
    std::vector<Ipv4Interface> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        // Up and with a carrier: a link whose other end is gone carries nothing.
        if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_RUNNING)) continue;
        Ipv4Interface a;
        a.index = if_nametoindex(i->ifa_name);
        a.address = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        if (i->ifa_netmask) {
            a.prefix_length = static_cast<std::uint8_t>(std::popcount(
                ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr)));
        }
        a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        a.multicast = (i->ifa_flags & IFF_MULTICAST) != 0;
        if (a.index != 0) out.push_back(a);
    }
    freeifaddrs(list);
    return out;
}

bool PosixNetworkWatch::start(std::function<void()> changed) {
    stop();
    changed_ = std::move(changed);
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        ::close(fd);
        return false;
    }
    netlink_ = fd;
    try {
        reader_ = start_thread("NetLink", [this] { read_loop(); });
    } catch (const std::system_error&) {
        stop();
        return false;
    }
    return true;
}

void PosixNetworkWatch::read_loop() {
    char buf[8192];
    for (;;) {
        pollfd fds[2] = {{netlink_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        // What changed is not read here: the listener lists the interfaces anew.
        ssize_t n = ::recv(netlink_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != ENOBUFS && errno != EINTR) return;
        changed_();
    }
}

void PosixNetworkWatch::stop() {
    if (stop_pipe_[1] >= 0) {
        char c = 0;
        (void)!::write(stop_pipe_[1], &c, 1);
    }
    if (reader_.joinable()) reader_.join();
    for (int* fd : {&netlink_, &stop_pipe_[0], &stop_pipe_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

}  // namespace tapmira
