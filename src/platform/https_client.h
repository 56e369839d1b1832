#pragma once
// HTTPS GET with the body read in blocks; the server's certificate is always verified.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "platform/call_status.h"

namespace tapmira {

// A failure is a request failure (no connection, name resolution, TLS, an error status, a
// time-out, a connection that broke) unless `invalid` says the address could not be used or
// the server's answer broke HTTP itself.
struct HttpStatus : CallStatus {
    bool invalid = false;

    static HttpStatus done() { return {}; }
    static HttpStatus request_failure(std::string why) { return {{false, std::move(why)}, false}; }
    static HttpStatus invalid_request(std::string why) { return {{false, std::move(why)}, true}; }
};

struct HttpsGet {
    std::string url;
    std::string user_agent;
    // Bounds each network wait (resolve, connect, send, the answer's head, each read), not
    // the whole transfer.
    int timeout_seconds = 10;
};

class HttpsBody {
  public:
    virtual ~HttpsBody() = default;
    // Up to `capacity` bytes into `buffer`; `got` 0 means the body has ended.
    virtual HttpStatus read(char* buffer, std::size_t capacity, std::size_t& got) = 0;
};

class HttpsClient {
  public:
    virtual ~HttpsClient() = default;
    // Sends the request and waits for the answer's head. Redirects are followed only to
    // HTTPS addresses; a final status of 300 or more is a request failure naming it.
    virtual HttpStatus get(const HttpsGet& request, std::unique_ptr<HttpsBody>& body) = 0;
};

}  // namespace tapmira
