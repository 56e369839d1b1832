#pragma once
// HTTPS GET with the body read in blocks; the server's certificate is always verified.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "base/status.h"

namespace tapmira {

// A failure is a request failure (no connection, name resolution, TLS, an error status, a
// time-out, a connection that broke) unless its code is Invalid: the address could not be used
// or the server's answer broke HTTP itself.

// How long one call may take in all, whatever the server does; past it the call ends with a
// time-out (a request failure) and the request is given up.
using HttpWait = std::chrono::milliseconds;
inline constexpr HttpWait NO_HTTP_LIMIT = HttpWait::max();

// An answer's head (status line and header lines) larger than this is a request failure.
inline constexpr std::size_t MAX_RESPONSE_HEAD_BYTES = 65536;

struct HttpsGet {
    std::string url;
    std::string user_agent;
    // Bounds each network wait (resolve, connect, send, the answer's head, each read).
    int timeout_seconds = 10;
    // Bounds the whole of `get`: connection, request, redirects and the answer's head.
    HttpWait limit = NO_HTTP_LIMIT;
};

class HttpsBody {
  public:
    virtual ~HttpsBody() = default;
    // What has arrived, up to `capacity` bytes, without waiting to fill the buffer; `got` 0
    // means the body has ended. A body that ends before its Content-Length is a request
    // failure. After a failure the body gives nothing more.
    virtual Status read(char* buffer, std::size_t capacity, std::size_t& got, HttpWait limit) = 0;
};

class HttpsClient {
  public:
    virtual ~HttpsClient() = default;
    // Sends the request and waits for the answer's head. Redirects are followed only to
    // HTTPS addresses; a final status of 300 or more is a request failure naming it.
    virtual Status get(const HttpsGet& request, std::unique_ptr<HttpsBody>& body) = 0;
};

}  // namespace tapmira
