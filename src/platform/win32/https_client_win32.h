#pragma once
// The HTTPS client over WinHTTP.
#include <windows.h>
#include <winhttp.h>

#include <string>

#include "platform/https_client.h"
#include "platform/win32/win32_util.h"

namespace tapmira {

namespace detail {
inline void close_internet(HINTERNET h) { WinHttpCloseHandle(h); }
}  // namespace detail

using UniqueInternet = UniqueAny<HINTERNET, &detail::close_internet>;

// "[WinError N] text" for WinHTTP's own codes too, whose texts live in winhttp.dll.
std::string winhttp_error_text(DWORD code);

// WinHTTP with the system's proxy settings (automatic where Windows offers it), certificate
// checks on, redirects only to HTTPS.
class WinHttpsClient final : public HttpsClient {
  public:
    Status get(const HttpsGet& request, std::unique_ptr<HttpsBody>& body) override;
};

}  // namespace tapmira
