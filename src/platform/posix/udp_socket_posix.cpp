#include <arpa/inet.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/udp_socket.h"

namespace tapmira {
namespace {

std::string errno_text(int e) { return "[Errno " + std::to_string(e) + "] " + std::strerror(e); }

sockaddr_in to_sockaddr(const Endpoint& ep) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(ep.port);
    sa.sin_addr.s_addr = htonl(ep.address);
    return sa;
}

Status check(int rc) {
    if (rc == 0) return Status::done();
    return Status::failed(errno_text(errno));
}

}  // namespace

Status net_startup() { return Status::done(); }

std::string host_name() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

Status UdpSocket::open() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return Status::failed(errno_text(errno));
    close();
    handle_ = fd;
    return Status::done();
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : handle_(other.handle_.exchange(INVALID)), retired_(other.retired_.exchange(INVALID)) {}
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_.exchange(INVALID);
        if (std::intptr_t old = retired_.exchange(other.retired_.exchange(INVALID)); old != INVALID)
            ::close(static_cast<int>(old));
    }
    return *this;
}
UdpSocket::~UdpSocket() {
    close();
    if (std::intptr_t old = retired_.exchange(INVALID); old != INVALID)
        ::close(static_cast<int>(old));
}

Status UdpSocket::set_exclusive_address() { return Status::done(); }

Status UdpSocket::set_reuse_address() {
    int one = 1;
    int fd = static_cast<int>(handle_.load());
    // SO_REUSEADDR alone, as on Windows: with SO_REUSEPORT, Linux hands a group datagram to
    // one socket of the group, whichever interface that socket joined on.
    return check(setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one));
}

bool UdpSocket::disable_connection_reset_reports() { return true; }

Status UdpSocket::bind(const std::string& ip, std::uint16_t port) {
    auto ep = Endpoint::parse(ip, port);
    if (!ep) return Status::failed("invalid address " + ip);
    sockaddr_in sa = to_sockaddr(*ep);
    return check(
        ::bind(static_cast<int>(handle_.load()), reinterpret_cast<sockaddr*>(&sa), sizeof sa));
}

Status UdpSocket::connect(const Endpoint& to) {
    sockaddr_in sa = to_sockaddr(to);
    return check(
        ::connect(static_cast<int>(handle_.load()), reinterpret_cast<sockaddr*>(&sa), sizeof sa));
}

Result<Endpoint> UdpSocket::local_endpoint() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(static_cast<int>(handle_.load()), reinterpret_cast<sockaddr*>(&sa), &len) !=
        0) {
        return Status::failed(errno_text(errno));
    }
    return Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

int UdpSocket::set_receive_buffer(int bytes) noexcept {
    int fd = static_cast<int>(handle_.load());
    int granted = 0;
    socklen_t len = sizeof granted;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) return 0;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0) return 0;
#ifdef SO_RCVBUFFORCE
    // Beyond net.core.rmem_max only with CAP_NET_ADMIN (the benchmarks run as root).
    if (granted < bytes && setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) {
        len = sizeof granted;
        if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0) return 0;
    }
#endif
    return granted;
}

bool UdpSocket::set_receive_timeout_ms(int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return setsockopt(static_cast<int>(handle_.load()), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) ==
           0;
}

namespace {

ip_mreqn membership(std::uint32_t group, std::uint32_t iface, std::uint32_t index) {
    ip_mreqn m{};
    m.imr_multiaddr.s_addr = htonl(group);
    m.imr_address.s_addr = htonl(iface);
    m.imr_ifindex = static_cast<int>(index);
    return m;
}

// By the index, or by the address where the system knows no interface of that index.
int set_by_interface(int fd, int option, std::uint32_t group, std::uint32_t iface,
                     std::uint32_t index) {
    ip_mreqn m = membership(group, iface, index);
    int rc = setsockopt(fd, IPPROTO_IP, option, &m, sizeof m);
    if (rc != 0 && index != 0 && errno == ENODEV) {
        m.imr_ifindex = 0;
        rc = setsockopt(fd, IPPROTO_IP, option, &m, sizeof m);
    }
    return rc;
}

}  // namespace

Status UdpSocket::join_multicast(std::uint32_t group, std::uint32_t iface, std::uint32_t index) {
    if (set_by_interface(static_cast<int>(handle_.load()), IP_ADD_MEMBERSHIP, group, iface,
                         index) == 0 ||
        errno == EADDRINUSE) {
        return Status::done();
    }
    return Status::failed(errno_text(errno));
}

Status UdpSocket::leave_multicast(std::uint32_t group, std::uint32_t iface, std::uint32_t index) {
    return check(set_by_interface(static_cast<int>(handle_.load()), IP_DROP_MEMBERSHIP, group,
                                  iface, index));
}

Status UdpSocket::set_multicast_interface(std::uint32_t iface, std::uint32_t index) {
    return check(
        set_by_interface(static_cast<int>(handle_.load()), IP_MULTICAST_IF, 0, iface, index));
}

Status UdpSocket::set_multicast_ttl(int ttl) {
    unsigned char t = static_cast<unsigned char>(ttl);
    return check(
        setsockopt(static_cast<int>(handle_.load()), IPPROTO_IP, IP_MULTICAST_TTL, &t, sizeof t));
}

Status UdpSocket::set_multicast_loop(bool on) {
    unsigned char v = on ? 1 : 0;
    return check(
        setsockopt(static_cast<int>(handle_.load()), IPPROTO_IP, IP_MULTICAST_LOOP, &v, sizeof v));
}

Status UdpSocket::restrict_multicast_to_joined() {
#ifdef IP_MULTICAST_ALL
    int off = 0;
    return check(setsockopt(static_cast<int>(handle_.load()), IPPROTO_IP, IP_MULTICAST_ALL, &off,
                            sizeof off));
#else
    return Status::done();
#endif
}

namespace {

// A receive's failure by its errno: a port unreachable answer to an earlier send leaves the
// socket fine.
Status receive_failure(int e) {
    if (e == ECONNREFUSED) return Status(RECEIVE_REPORT, errno_text(e));
    return Status::io(errno_text(e));
}

Status closed_socket() { return Status::closed(errno_text(EBADF)); }

Result<ReceivedDatagram> receive_from(int fd, int flags, std::span<std::byte> buffer,
                                      const UdpSocket& owner) {
    if (fd < 0) return closed_socket();
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t n;
    do {
        n = ::recvfrom(fd, buffer.data(), buffer.size(), flags, reinterpret_cast<sockaddr*>(&sa),
                       &len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        int e = errno;
        if ((flags & MSG_DONTWAIT) && (e == EAGAIN || e == EWOULDBLOCK)) {
            return Status(NOTHING_RECEIVED_YET, errno_text(e));
        }
        return owner.is_open() ? receive_failure(e) : closed_socket();
    }
    // shutdown() wakes the receive with an empty read: the socket was closed.
    if (!owner.is_open()) return closed_socket();
    return ReceivedDatagram{static_cast<std::size_t>(n),
                            Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)}};
}

}  // namespace

Result<ReceivedDatagram> UdpSocket::receive(std::span<std::byte> buffer) {
    return receive_from(static_cast<int>(handle_.load()), 0, buffer, *this);
}

Result<ReceivedDatagram> UdpSocket::receive_now(std::span<std::byte> buffer) {
    return receive_from(static_cast<int>(handle_.load()), MSG_DONTWAIT, buffer, *this);
}

Result<std::size_t> UdpSocket::receive_batch(std::span<const std::span<std::byte>> buffers,
                                             std::span<ReceivedDatagram> got) {
    int fd = static_cast<int>(handle_.load());
    if (fd < 0) return closed_socket();
    constexpr std::size_t MAX = 64;
    const std::size_t n = std::min({buffers.size(), got.size(), MAX});
    mmsghdr msgs[MAX];
    iovec iov[MAX];
    sockaddr_in from[MAX];
    for (std::size_t i = 0; i < n; ++i) {
        iov[i] = {buffers[i].data(), buffers[i].size()};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_namelen = sizeof from[i];
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int r;
    do {
        // Waits for the first only: a short batch means nothing more was there.
        r = ::recvmmsg(fd, msgs, static_cast<unsigned>(n), MSG_WAITFORONE, nullptr);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return is_open() ? receive_failure(errno) : closed_socket();
    // shutdown() wakes the receive with an empty read: the socket was closed.
    if (!is_open() || r == 0) return closed_socket();
    for (int i = 0; i < r; ++i) {
        got[i].size = msgs[i].msg_len;
        got[i].from = Endpoint{ntohl(from[i].sin_addr.s_addr), ntohs(from[i].sin_port)};
        got[i].truncated = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    }
    return static_cast<std::size_t>(r);
}

Status UdpSocket::enable_packet_info() {
    int one = 1;
    return check(
        setsockopt(static_cast<int>(handle_.load()), IPPROTO_IP, IP_PKTINFO, &one, sizeof one));
}

Result<DatagramWithInfo> UdpSocket::receive_with_info(std::span<std::byte> buffer) {
    int fd = static_cast<int>(handle_.load());
    if (fd < 0) return closed_socket();
    sockaddr_in sa{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &sa;
    msg.msg_namelen = sizeof sa;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(fd, &msg, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return is_open() ? receive_failure(errno) : closed_socket();
    if (!is_open()) return closed_socket();
    DatagramWithInfo out;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo pi;
            std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
            out.info.interface_index = static_cast<std::uint32_t>(pi.ipi_ifindex);
            out.info.destination = ntohl(pi.ipi_addr.s_addr);
        }
    }
    out.datagram = ReceivedDatagram{static_cast<std::size_t>(n),
                                    Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)}};
    return out;
}

Status UdpSocket::send_to(std::span<const std::byte> data, const Endpoint& to) {
    sockaddr_in sa = to_sockaddr(to);
    ssize_t n = ::sendto(static_cast<int>(handle_.load()), data.data(), data.size(), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (n < 0) return Status::failed(errno_text(errno));
    return Status::done();
}

void UdpSocket::close() noexcept {
    std::intptr_t h = handle_.exchange(INVALID);
    if (h == INVALID) return;
    // Linux does not wake a blocked recvfrom on close(); shutdown() does.
    const int fd = static_cast<int>(h);
    ::shutdown(fd, SHUT_RDWR);
    // Another thread may have read the number and not yet made its call: the socket and its
    // port go now, but /dev/null takes the number until the object goes, so that call fails
    // instead of reaching a descriptor opened since.
    const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (placeholder < 0 || ::dup2(placeholder, fd) < 0) {
        ::close(fd);
    } else if (std::intptr_t old = retired_.exchange(fd); old != INVALID) {
        ::close(static_cast<int>(old));
    }
    if (placeholder >= 0) ::close(placeholder);
}

}  // namespace tapmira
