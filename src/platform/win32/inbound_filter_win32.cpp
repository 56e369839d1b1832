#include "platform/win32/inbound_filter_win32.h"

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netfw.h>
#include <netlistmgr.h>
#include <oleauto.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/win32/network_watch_win32.h"
#include "platform/win32/win32_util.h"

namespace tapmira {
namespace {

std::string guid_text(const GUID& g) {
    wchar_t buf[40] = {};
    if (StringFromGUID2(g, buf, 40) == 0) return {};
    return to_utf8(buf);
}

// A BSTR out-parameter, freed when the scope ends.
class Bstr {
  public:
    Bstr() = default;
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(b_); }
    BSTR* put() {
        SysFreeString(b_);
        b_ = nullptr;
        return &b_;
    }
    std::wstring text() const { return b_ ? std::wstring(b_, SysStringLen(b_)) : std::wstring(); }

  private:
    BSTR b_ = nullptr;
};

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

struct Adapter {
    std::uint32_t index = 0;
    AdapterKind kind = AdapterKind::Other;
};

// Adapter names are their GUIDs in braces: the same text as a connection's adapter id.
std::map<std::string, Adapter> adapters_by_guid() {
    std::map<std::string, Adapter> out;
    std::vector<unsigned char> buf;
    const ULONG flags = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                        GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
    if (adapter_addresses(AF_UNSPEC, flags, buf) != NO_ERROR) return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
        if (!a->AdapterName) continue;
        Adapter ad;
        ad.index = a->IfIndex;
        if (a->IfType == IF_TYPE_IEEE80211) ad.kind = AdapterKind::Wifi;
        if (a->IfType == IF_TYPE_ETHERNET_CSMACD) ad.kind = AdapterKind::Ethernet;
        out[upper(a->AdapterName)] = ad;
    }
    return out;
}

std::string expanded(const std::wstring& path) {
    if (path.find(L'%') == std::wstring::npos) return to_utf8(path);
    DWORD n = ExpandEnvironmentStringsW(path.c_str(), nullptr, 0);
    if (n == 0) return to_utf8(path);
    std::wstring out(n, L'\0');
    n = ExpandEnvironmentStringsW(path.c_str(), out.data(), n);
    if (n == 0) return to_utf8(path);
    out.resize(n - 1);
    return to_utf8(out);
}

Status read_rule(INetFwRule* r, FirewallRule& out) {
    Bstr name, ports, app;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    NET_FW_RULE_DIRECTION dir = NET_FW_RULE_DIR_OUT;
    NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
    LONG protocol = 0, profiles = 0;
    HRESULT hr;
    if (FAILED(hr = r->get_Enabled(&enabled)))
        return hresult_failure("INetFwRule::get_Enabled", hr);
    if (FAILED(hr = r->get_Direction(&dir)))
        return hresult_failure("INetFwRule::get_Direction", hr);
    if (FAILED(hr = r->get_Action(&action))) return hresult_failure("INetFwRule::get_Action", hr);
    if (FAILED(hr = r->get_Protocol(&protocol)))
        return hresult_failure("INetFwRule::get_Protocol", hr);
    if (FAILED(hr = r->get_Profiles(&profiles)))
        return hresult_failure("INetFwRule::get_Profiles", hr);
    // Unset texts come back as null strings: any port, any program.
    if (FAILED(hr = r->get_LocalPorts(ports.put())))
        return hresult_failure("INetFwRule::get_LocalPorts", hr);
    if (FAILED(hr = r->get_ApplicationName(app.put())))
        return hresult_failure("INetFwRule::get_ApplicationName", hr);
    r->get_Name(name.put());
    out.name = to_utf8(name.text());
    out.enabled = enabled != VARIANT_FALSE;
    out.inbound = dir == NET_FW_RULE_DIR_IN;
    out.allow = action == NET_FW_ACTION_ALLOW;
    out.protocol = static_cast<int>(protocol);
    out.local_ports = to_utf8(ports.text());
    out.application = expanded(app.text());
    out.profiles = static_cast<std::uint32_t>(profiles);
    return Status::done();
}

}  // namespace

NetworkList Win32InboundFilter::networks() {
    NetworkList out;
    ComScope com(COINIT_MULTITHREADED);
    ComPtr<INetworkListManager> manager;
    HRESULT hr = CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL,
                                  IID_INetworkListManager, manager.put_void());
    if (FAILED(hr)) {
        out.status = hresult_failure("CoCreateInstance(NetworkListManager)", hr);
        return out;
    }
    ComPtr<IEnumNetworkConnections> connections;
    if (FAILED(hr = manager->GetNetworkConnections(connections.put()))) {
        out.status = hresult_failure("INetworkListManager::GetNetworkConnections", hr);
        return out;
    }
    const std::map<std::string, Adapter> adapters = adapters_by_guid();
    for (;;) {
        ComPtr<INetworkConnection> c;
        ULONG got = 0;
        if (connections->Next(1, c.put(), &got) != S_OK || got == 0) break;
        GUID adapter_id{};
        ComPtr<INetwork> network;
        NLM_NETWORK_CATEGORY category = NLM_NETWORK_CATEGORY_PUBLIC;
        GUID network_id{};
        // A connection that cannot tell its adapter or its network's category says nothing.
        if (FAILED(c->GetAdapterId(&adapter_id)) || FAILED(c->GetNetwork(network.put())) ||
            !network || FAILED(network->GetCategory(&category))) {
            continue;
        }
        auto adapter = adapters.find(upper(guid_text(adapter_id)));
        if (adapter == adapters.end()) continue;
        ConnectedNetwork n;
        n.interface_index = adapter->second.index;
        n.adapter = adapter->second.kind;
        n.network_id = SUCCEEDED(network->GetNetworkId(&network_id)) ? guid_text(network_id)
                                                                     : guid_text(adapter_id);
        n.category = category == NLM_NETWORK_CATEGORY_PRIVATE ? NetworkCategory::Private
                     : category == NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED
                         ? NetworkCategory::Domain
                         : NetworkCategory::Public;
        out.networks.push_back(std::move(n));
    }
    return out;
}

FirewallState Win32InboundFilter::firewall() {
    FirewallState out;
    ComScope com(COINIT_MULTITHREADED);
    ComPtr<INetFwPolicy2> policy;
    HRESULT hr = CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(INetFwPolicy2), policy.put_void());
    if (FAILED(hr)) {
        out.status = hresult_failure("CoCreateInstance(NetFwPolicy2)", hr);
        return out;
    }
    LONG current = 0;
    if (SUCCEEDED(policy->get_CurrentProfileTypes(&current)))
        out.current_profiles = static_cast<std::uint32_t>(current);
    // A profile whose state is not known counts as filtering: the rules decide then.
    for (auto profile : {NET_FW_PROFILE2_DOMAIN, NET_FW_PROFILE2_PRIVATE, NET_FW_PROFILE2_PUBLIC}) {
        VARIANT_BOOL on = VARIANT_TRUE;
        if (SUCCEEDED(policy->get_FirewallEnabled(profile, &on)) && on == VARIANT_FALSE)
            out.filtering_profiles &= ~static_cast<std::uint32_t>(profile);
    }
    ComPtr<INetFwRules> rules;
    if (FAILED(hr = policy->get_Rules(rules.put()))) {
        out.status = hresult_failure("INetFwPolicy2::get_Rules", hr);
        return out;
    }
    ComPtr<IUnknown> enumerator;
    ComPtr<IEnumVARIANT> items;
    if (FAILED(hr = rules->get__NewEnum(enumerator.put())) ||
        FAILED(hr = enumerator->QueryInterface(IID_IEnumVARIANT, items.put_void()))) {
        out.status = hresult_failure("INetFwRules::get__NewEnum", hr);
        return out;
    }
    for (;;) {
        VARIANT v;
        VariantInit(&v);
        ULONG got = 0;
        hr = items->Next(1, &v, &got);
        if (FAILED(hr)) {
            out.status = hresult_failure("IEnumVARIANT::Next", hr);
            return out;
        }
        if (hr != S_OK || got == 0) break;
        ComPtr<INetFwRule> rule;
        HRESULT qi = E_NOINTERFACE;
        if ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal)
            qi = v.punkVal->QueryInterface(__uuidof(INetFwRule), rule.put_void());
        VariantClear(&v);
        if (FAILED(qi)) continue;
        FirewallRule r;
        // A rule that cannot be read leaves the whole answer in doubt.
        if (Status read = read_rule(rule.get(), r); !read.ok()) {
            out.status = read;
            return out;
        }
        out.rules.push_back(std::move(r));
    }
    return out;
}

}  // namespace tapmira
