#include "platform/win32/network_watch_win32.h"

#include <vector>

namespace tapmira {

ULONG adapter_addresses(ULONG family, ULONG flags, std::vector<unsigned char>& buf) {
    ULONG size = 16 * 1024;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; tries < 3 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
        buf.resize(size);
        rc = GetAdaptersAddresses(family, flags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    }
    return rc;
}

std::optional<std::vector<Ipv4Interface>> ipv4_interfaces() {
    std::vector<Ipv4Interface> out;
    std::vector<unsigned char> buf;
    // Names, DNS servers and group addresses are not needed: the call is made every few seconds.
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER |
                        GAA_FLAG_SKIP_FRIENDLY_NAME;
    const ULONG rc = adapter_addresses(AF_INET, flags, buf);
    if (rc == ERROR_NO_DATA) return out;  // no interface at all
    if (rc != NO_ERROR) return std::nullopt;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp) continue;
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            if (u->Address.lpSockaddr->sa_family != AF_INET) continue;
            // An address still being checked for duplicates, or found to be one, is not usable.
            if (u->DadState != IpDadStatePreferred && u->DadState != IpDadStateDeprecated) continue;
            Ipv4Interface i;
            i.index = a->IfIndex;
            i.address =
                ntohl(reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr);
            i.prefix_length = u->OnLinkPrefixLength;
            i.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
            i.multicast = !(a->Flags & IP_ADAPTER_NO_MULTICAST);
            out.push_back(i);
        }
    }
    return out;
}

void WINAPI Win32NetworkWatch::on_interface(PVOID self, PMIB_IPINTERFACE_ROW,
                                            MIB_NOTIFICATION_TYPE) {
    static_cast<Win32NetworkWatch*>(self)->changed_();
}

void WINAPI Win32NetworkWatch::on_address(PVOID self, PMIB_UNICASTIPADDRESS_ROW,
                                          MIB_NOTIFICATION_TYPE) {
    static_cast<Win32NetworkWatch*>(self)->changed_();
}

bool Win32NetworkWatch::start(std::function<void()> changed) {
    stop();
    changed_ = std::move(changed);
    HANDLE h = nullptr;
    if (NotifyIpInterfaceChange(AF_INET, &on_interface, this, FALSE, &h) == NO_ERROR)
        interfaces_.reset(h);
    h = nullptr;
    if (NotifyUnicastIpAddressChange(AF_INET, &on_address, this, FALSE, &h) == NO_ERROR)
        addresses_.reset(h);
    return interfaces_ || addresses_;
}

void Win32NetworkWatch::stop() {
    interfaces_.reset();
    addresses_.reset();
}

}  // namespace tapmira
