#pragma once
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <functional>
#include <vector>

#include "platform/network_watch.h"
#include "platform/win32/win32_util.h"

namespace tapmira {

// GetAdaptersAddresses into `buf`, grown as the call asks (three tries, since adapters may
// come between them); its result code.
ULONG adapter_addresses(ULONG family, ULONG flags, std::vector<unsigned char>& buf);

namespace detail {
// Waits for a callback that is running.
inline void cancel_change_notify(HANDLE h) { CancelMibChangeNotify2(h); }
}  // namespace detail

// NotifyIpInterfaceChange and NotifyUnicastIpAddressChange. Wine 8 accepts both without ever
// calling back (and hands out no handle): start() then answers false.
class Win32NetworkWatch final : public NetworkWatch {
  public:
    Win32NetworkWatch() = default;
    Win32NetworkWatch(const Win32NetworkWatch&) = delete;
    Win32NetworkWatch& operator=(const Win32NetworkWatch&) = delete;
    ~Win32NetworkWatch() override { stop(); }

    bool start(std::function<void()> changed) override;
    void stop() override;

  private:
    static void WINAPI on_interface(PVOID self, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE);
    static void WINAPI on_address(PVOID self, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE);

    std::function<void()> changed_;
    UniqueAny<HANDLE, &detail::cancel_change_notify> interfaces_;
    UniqueAny<HANDLE, &detail::cancel_change_notify> addresses_;
};

}  // namespace tapmira
