#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mstcpip.h>
#include <mswsock.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "platform/win32/win32_util.h"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace tapmira {
namespace {

std::string wsa_text(int code) { return win32_error_text(static_cast<unsigned long>(code)); }

Status check(int rc) {
    if (rc == 0) return Status::done();
    return Status::failed(wsa_text(WSAGetLastError()));
}

sockaddr_in to_sockaddr(const Endpoint& ep) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(ep.port);
    sa.sin_addr.s_addr = htonl(ep.address);
    return sa;
}

SOCKET sock(const std::atomic<std::intptr_t>& h) { return static_cast<SOCKET>(h.load()); }

// WSARecvMsg is an extension that Winsock hands out per provider; one serves every IPv4 UDP
// socket.
LPFN_WSARECVMSG recvmsg_of(SOCKET s) {
    static std::atomic<LPFN_WSARECVMSG> known{nullptr};
    if (LPFN_WSARECVMSG fn = known.load()) return fn;
    GUID id = WSAID_WSARECVMSG;
    LPFN_WSARECVMSG fn = nullptr;
    DWORD returned = 0;
    if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &fn, sizeof fn, &returned,
                 nullptr, nullptr) != 0) {
        return nullptr;
    }
    known = fn;
    return fn;
}

Status receive_failure(int e) {
    // Reports about an earlier send, not about this socket.
    if (e == WSAECONNRESET || e == WSAENETRESET) return Status(RECEIVE_REPORT, wsa_text(e));
    return Status::io(wsa_text(e));
}

Status not_a_socket() { return Status::closed(wsa_text(WSAENOTSOCK)); }

// One datagram; one too long for the buffer is there as its start, `truncated`.
Result<ReceivedDatagram> receive_from(SOCKET s, std::span<std::byte> buffer) {
    if (s == INVALID_SOCKET) return not_a_socket();
    sockaddr_in sa{};
    int len = sizeof sa;
    int n = ::recvfrom(s, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()),
                       0, reinterpret_cast<sockaddr*>(&sa), &len);
    bool cut = false;
    if (n == SOCKET_ERROR) {
        const int e = WSAGetLastError();
        if (e != WSAEMSGSIZE) return receive_failure(e);
        cut = true;
        n = static_cast<int>(buffer.size());
    }
    return ReceivedDatagram{static_cast<std::size_t>(n),
                            Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)}, cut};
}

}  // namespace

Status net_startup() {
    WSADATA data;
    // WSAStartup returns its error code instead of setting one.
    if (int code = WSAStartup(MAKEWORD(2, 2), &data); code != 0) {
        return Status::failed("WSAStartup " + wsa_text(code));
    }
    return Status::done();
}

std::string host_name() {
    wchar_t buf[256] = {};
    DWORD size = 256;
    // Same name that gethostname() gives, but as Unicode so non-ASCII names survive.
    if (GetComputerNameExW(ComputerNameDnsHostname, buf, &size) && size > 0) {
        return to_utf8(std::wstring(buf, size));
    }
    char narrow[256] = {};
    if (gethostname(narrow, sizeof narrow - 1) == 0) return narrow;
    return {};
}

Status UdpSocket::open() {
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return Status::failed(wsa_text(WSAGetLastError()));
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    close();
    handle_ = static_cast<std::intptr_t>(s);
    return Status::done();
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : handle_(other.handle_.exchange(INVALID)) {}
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_.exchange(INVALID);
    }
    return *this;
}
UdpSocket::~UdpSocket() { close(); }

Status UdpSocket::set_exclusive_address() {
    BOOL one = TRUE;
    return check(setsockopt(sock(handle_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                            reinterpret_cast<const char*>(&one), sizeof one));
}

Status UdpSocket::set_reuse_address() {
    BOOL one = TRUE;
    return check(setsockopt(sock(handle_), SOL_SOCKET, SO_REUSEADDR,
                            reinterpret_cast<const char*>(&one), sizeof one));
}

bool UdpSocket::disable_connection_reset_reports() {
    BOOL off = FALSE;
    DWORD returned = 0;
    return WSAIoctl(sock(handle_), SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned,
                    nullptr, nullptr) == 0;
}

Status UdpSocket::bind(const std::string& ip, std::uint16_t port) {
    auto ep = Endpoint::parse(ip, port);
    if (!ep) return Status::failed("invalid address " + ip);
    sockaddr_in sa = to_sockaddr(*ep);
    return check(::bind(sock(handle_), reinterpret_cast<sockaddr*>(&sa), sizeof sa));
}

Status UdpSocket::connect(const Endpoint& to) {
    sockaddr_in sa = to_sockaddr(to);
    return check(::connect(sock(handle_), reinterpret_cast<sockaddr*>(&sa), sizeof sa));
}

Result<Endpoint> UdpSocket::local_endpoint() const {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (getsockname(sock(handle_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return Status::failed(wsa_text(WSAGetLastError()));
    }
    return Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

int UdpSocket::set_receive_buffer(int bytes) noexcept {
    int granted = 0;
    int len = sizeof granted;
    if (setsockopt(sock(handle_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                   sizeof bytes) != 0 ||
        getsockopt(sock(handle_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &len) !=
            0) {
        return 0;
    }
    return granted;
}

bool UdpSocket::set_receive_timeout_ms(int ms) {
    DWORD v = static_cast<DWORD>(ms);
    return setsockopt(sock(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&v),
                      sizeof v) == 0;
}

Status UdpSocket::join_multicast(std::uint32_t group, std::uint32_t iface, std::uint32_t) {
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(group);
    m.imr_interface.s_addr = htonl(iface);
    if (setsockopt(sock(handle_), IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&m),
                   sizeof m) == 0 ||
        WSAGetLastError() == WSAEADDRINUSE) {
        return Status::done();
    }
    return Status::failed(wsa_text(WSAGetLastError()));
}

Status UdpSocket::leave_multicast(std::uint32_t group, std::uint32_t iface, std::uint32_t) {
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(group);
    m.imr_interface.s_addr = htonl(iface);
    return check(setsockopt(sock(handle_), IPPROTO_IP, IP_DROP_MEMBERSHIP,
                            reinterpret_cast<const char*>(&m), sizeof m));
}

Status UdpSocket::set_multicast_interface(std::uint32_t iface, std::uint32_t) {
    in_addr a{};
    a.s_addr = htonl(iface);
    return check(setsockopt(sock(handle_), IPPROTO_IP, IP_MULTICAST_IF,
                            reinterpret_cast<const char*>(&a), sizeof a));
}

Status UdpSocket::set_multicast_ttl(int ttl) {
    DWORD t = static_cast<DWORD>(ttl);
    return check(setsockopt(sock(handle_), IPPROTO_IP, IP_MULTICAST_TTL,
                            reinterpret_cast<const char*>(&t), sizeof t));
}

Status UdpSocket::set_multicast_loop(bool on) {
    DWORD v = on ? 1 : 0;
    return check(setsockopt(sock(handle_), IPPROTO_IP, IP_MULTICAST_LOOP,
                            reinterpret_cast<const char*>(&v), sizeof v));
}

Status UdpSocket::restrict_multicast_to_joined() { return Status::done(); }

Result<ReceivedDatagram> UdpSocket::receive(std::span<std::byte> buffer) {
    Result<ReceivedDatagram> got = receive_from(sock(handle_), buffer);
    // A single receive has no use for the start of a datagram: a failure, as Winsock has it.
    if (got && got->truncated) return receive_failure(WSAEMSGSIZE);
    return got;
}

Result<ReceivedDatagram> UdpSocket::receive_now(std::span<std::byte> buffer) {
    // Winsock has no per-call "don't wait": ask what is pending, and receive only then (the
    // receive cannot wait, since only this thread takes from the socket).
    u_long pending = 0;
    if (::ioctlsocket(sock(handle_), FIONREAD, &pending) != 0 || pending == 0)
        return Status(NOTHING_RECEIVED_YET, "nothing received yet");
    return receive(buffer);
}

// Winsock has no batch receive for UDP: one datagram per call, a cut one kept as cut (the
// socket is fine).
Result<std::size_t> UdpSocket::receive_batch(std::span<const std::span<std::byte>> buffers,
                                             std::span<ReceivedDatagram> got) {
    Result<ReceivedDatagram> one = receive_from(sock(handle_), buffers[0]);
    if (!one) return one.status();
    got[0] = *one;
    return std::size_t{1};
}

Status UdpSocket::enable_packet_info() {
    DWORD one = 1;
    Status on = check(setsockopt(sock(handle_), IPPROTO_IP, IP_PKTINFO,
                                 reinterpret_cast<const char*>(&one), sizeof one));
    if (on.ok() && !recvmsg_of(sock(handle_))) return Status::failed(wsa_text(WSAGetLastError()));
    return on;
}

Result<DatagramWithInfo> UdpSocket::receive_with_info(std::span<std::byte> buffer) {
    SOCKET s = sock(handle_);
    LPFN_WSARECVMSG recvmsg = s == INVALID_SOCKET ? nullptr : recvmsg_of(s);
    if (!recvmsg) return not_a_socket();
    sockaddr_in sa{};
    char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))] = {};
    WSABUF data{static_cast<ULONG>(buffer.size()), reinterpret_cast<char*>(buffer.data())};
    WSAMSG msg{};
    msg.name = reinterpret_cast<sockaddr*>(&sa);
    msg.namelen = sizeof sa;
    msg.lpBuffers = &data;
    msg.dwBufferCount = 1;
    msg.Control = {sizeof control, control};
    DWORD n = 0;
    if (recvmsg(s, &msg, &n, nullptr, nullptr) == SOCKET_ERROR) {
        return receive_failure(WSAGetLastError());
    }
    DatagramWithInfo out;
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg); c; c = WSA_CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            const auto* pi = reinterpret_cast<const IN_PKTINFO*>(WSA_CMSG_DATA(c));
            out.info.interface_index = pi->ipi_ifindex;
            out.info.destination = ntohl(pi->ipi_addr.s_addr);
        }
    }
    out.datagram = ReceivedDatagram{n, Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)}};
    return out;
}

Status UdpSocket::send_to(std::span<const std::byte> data, const Endpoint& to) {
    sockaddr_in sa = to_sockaddr(to);
    int n = ::sendto(sock(handle_), reinterpret_cast<const char*>(data.data()),
                     static_cast<int>(data.size()), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (n == SOCKET_ERROR) return Status::failed(wsa_text(WSAGetLastError()));
    return Status::done();
}

void UdpSocket::close() noexcept {
    std::intptr_t h = handle_.exchange(INVALID);
    if (h != INVALID) ::closesocket(static_cast<SOCKET>(h));
}

}  // namespace tapmira
