#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mstcpip.h>
#include <windows.h>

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

bool check(int rc, std::string& error) {
    if (rc == 0) return true;
    error = wsa_text(WSAGetLastError());
    return false;
}

sockaddr_in to_sockaddr(const Endpoint& ep) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(ep.port);
    sa.sin_addr.s_addr = htonl(ep.address);
    return sa;
}

SOCKET sock(const std::atomic<std::intptr_t>& h) { return static_cast<SOCKET>(h.load()); }

}  // namespace

bool net_startup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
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

std::vector<std::uint32_t> multicast_interfaces() {
    std::vector<std::uint32_t> out;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buf;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; tries < 3 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
        buf.resize(size);
        rc = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    }
    if (rc != NO_ERROR) return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp || (a->Flags & IP_ADAPTER_NO_MULTICAST)) continue;
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            if (u->Address.lpSockaddr->sa_family != AF_INET) continue;
            auto* sa = reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr);
            std::uint32_t addr = ntohl(sa->sin_addr.s_addr);
            bool seen = false;
            for (auto x : out) seen = seen || x == addr;
            if (!seen) out.push_back(addr);
        }
    }
    return out;
}

std::optional<UdpSocket> UdpSocket::open(std::string& error) {
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        error = wsa_text(WSAGetLastError());
        return std::nullopt;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return UdpSocket(static_cast<std::intptr_t>(s));
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : handle_(other.handle_.exchange(kInvalid)) {}
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_.exchange(kInvalid);
    }
    return *this;
}
UdpSocket::~UdpSocket() { close(); }

bool UdpSocket::set_exclusive_address(std::string& error) {
    BOOL one = TRUE;
    return check(setsockopt(sock(handle_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                            reinterpret_cast<const char*>(&one), sizeof one),
                 error);
}

bool UdpSocket::set_reuse_address(std::string& error) {
    BOOL one = TRUE;
    return check(setsockopt(sock(handle_), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one),
                            sizeof one),
                 error);
}

bool UdpSocket::disable_connection_reset_reports() {
    BOOL off = FALSE;
    DWORD returned = 0;
    return WSAIoctl(sock(handle_), SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned, nullptr,
                    nullptr) == 0;
}

bool UdpSocket::bind(const std::string& ip, std::uint16_t port, std::string& error) {
    auto ep = Endpoint::parse(ip, port);
    if (!ep) {
        error = "invalid address " + ip;
        return false;
    }
    sockaddr_in sa = to_sockaddr(*ep);
    return check(::bind(sock(handle_), reinterpret_cast<sockaddr*>(&sa), sizeof sa), error);
}

bool UdpSocket::connect(const Endpoint& to, std::string& error) {
    sockaddr_in sa = to_sockaddr(to);
    return check(::connect(sock(handle_), reinterpret_cast<sockaddr*>(&sa), sizeof sa), error);
}

std::optional<Endpoint> UdpSocket::local_endpoint(std::string& error) const {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (getsockname(sock(handle_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        error = wsa_text(WSAGetLastError());
        return std::nullopt;
    }
    return Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

int UdpSocket::set_receive_buffer(int bytes) noexcept {
    int granted = 0;
    int len = sizeof granted;
    if (setsockopt(sock(handle_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) != 0 ||
        getsockopt(sock(handle_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &len) != 0) {
        return 0;
    }
    return granted;
}

bool UdpSocket::set_receive_timeout_ms(int ms) {
    DWORD v = static_cast<DWORD>(ms);
    return setsockopt(sock(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&v), sizeof v) == 0;
}

bool UdpSocket::join_multicast(std::uint32_t group, std::uint32_t iface, std::string& error) {
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(group);
    m.imr_interface.s_addr = htonl(iface);
    return check(setsockopt(sock(handle_), IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&m),
                            sizeof m),
                 error);
}

bool UdpSocket::set_multicast_interface(std::uint32_t iface, std::string& error) {
    in_addr a{};
    a.s_addr = htonl(iface);
    return check(setsockopt(sock(handle_), IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&a),
                            sizeof a),
                 error);
}

bool UdpSocket::set_multicast_ttl(int ttl, std::string& error) {
    DWORD t = static_cast<DWORD>(ttl);
    return check(setsockopt(sock(handle_), IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&t),
                            sizeof t),
                 error);
}

bool UdpSocket::set_multicast_loop(bool on, std::string& error) {
    DWORD v = on ? 1 : 0;
    return check(setsockopt(sock(handle_), IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<const char*>(&v),
                            sizeof v),
                 error);
}

bool UdpSocket::restrict_multicast_to_joined(std::string&) { return true; }

RecvStatus UdpSocket::receive(std::span<std::byte> buffer, std::size_t& received, Endpoint& from,
                              std::string& error) {
    SOCKET s = sock(handle_);
    if (s == INVALID_SOCKET) {
        error = wsa_text(WSAENOTSOCK);
        return RecvStatus::Failed;
    }
    sockaddr_in sa{};
    int len = sizeof sa;
    int n = ::recvfrom(s, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                       reinterpret_cast<sockaddr*>(&sa), &len);
    if (n == SOCKET_ERROR) {
        int e = WSAGetLastError();
        error = wsa_text(e);
        // Reports about an earlier send, not about this socket.
        return (e == WSAECONNRESET || e == WSAENETRESET) ? RecvStatus::Transient : RecvStatus::Failed;
    }
    received = static_cast<std::size_t>(n);
    from = Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
    return RecvStatus::Ok;
}

bool UdpSocket::send_to(std::span<const std::byte> data, const Endpoint& to, std::string& error) {
    sockaddr_in sa = to_sockaddr(to);
    int n = ::sendto(sock(handle_), reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()),
                     0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (n == SOCKET_ERROR) {
        error = wsa_text(WSAGetLastError());
        return false;
    }
    return true;
}

void UdpSocket::close() noexcept {
    std::intptr_t h = handle_.exchange(kInvalid);
    if (h != kInvalid) ::closesocket(static_cast<SOCKET>(h));
}

}  // namespace tapmira
