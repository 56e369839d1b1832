#include "platform/win32/https_client_win32.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "base/thread_annotations.h"
#include "platform/system.h"

namespace tapmira {
namespace {

const char* winhttp_error_name(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
            return "ERROR_WINHTTP_TIMEOUT";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "ERROR_WINHTTP_NAME_NOT_RESOLVED";
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "ERROR_WINHTTP_CANNOT_CONNECT";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "ERROR_WINHTTP_CONNECTION_ERROR";
        case ERROR_WINHTTP_INVALID_URL:
            return "ERROR_WINHTTP_INVALID_URL";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            return "ERROR_WINHTTP_UNRECOGNIZED_SCHEME";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "ERROR_WINHTTP_INVALID_SERVER_RESPONSE";
        case ERROR_WINHTTP_SECURE_FAILURE:
            return "ERROR_WINHTTP_SECURE_FAILURE";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return "ERROR_WINHTTP_SECURE_CHANNEL_ERROR";
        case ERROR_WINHTTP_SECURE_INVALID_CA:
            return "ERROR_WINHTTP_SECURE_INVALID_CA";
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            return "ERROR_WINHTTP_SECURE_CERT_CN_INVALID";
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
            return "ERROR_WINHTTP_SECURE_CERT_DATE_INVALID";
        case ERROR_WINHTTP_REDIRECT_FAILED:
            return "ERROR_WINHTTP_REDIRECT_FAILED";
        case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
            return "ERROR_WINHTTP_HEADER_SIZE_OVERFLOW";
        default:
            return nullptr;
    }
}

// The address could not be used, or the server broke HTTP: not a failure of the request.
bool invalid_request_code(DWORD code) {
    return code == ERROR_WINHTTP_INVALID_URL || code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME ||
           code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
}

Status failure(DWORD code) {
    std::string text = winhttp_error_text(code);
    return invalid_request_code(code) ? Status::invalid(std::move(text))
                                      : Status::failed(std::move(text));
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

Deadline deadline_after(HttpWait limit) {
    if (limit > std::chrono::hours(24 * 365)) return std::nullopt;
    return std::chrono::steady_clock::now() + std::max(limit, HttpWait::zero());
}

// The steps of one request run asynchronously, so that a step can be given up at its deadline:
// closing the handle of an asynchronous request ends what it is doing (a synchronous call
// cannot be cut short). WinHTTP holds its own reference to this, the handle's context, until
// it reports the handle closing, so a step given up may still complete into it.
class AsyncRequest {
  public:
    static constexpr DWORD BUFFER = 65536;

    // Starts one step and waits for its completion until `deadline`; the step's error or 0.
    DWORD run(const std::function<BOOL()>& start, Deadline deadline, DWORD& bytes) {
        {
            MutexLock lock(m_);
            done_ = false;
        }
        if (!start()) return GetLastError();
        MutexLock lock(m_);
        if (deadline) {
            if (!cv_.wait_until(lock, *deadline, [this]() REQUIRES(m_) { return done_; }))
                return ERROR_WINHTTP_TIMEOUT;
        } else {
            cv_.wait(lock, [this]() REQUIRES(m_) { return done_; });
        }
        bytes = bytes_;
        return error_;
    }
    void complete(DWORD status, void* info, DWORD length) {
        DWORD error = 0, bytes = 0;
        switch (status) {
            case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
                break;
            case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
                bytes = *static_cast<const DWORD*>(info);
                break;
            case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
                bytes = length;
                break;
            case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
                error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
                break;
            default:
                return;  // progress only
        }
        {
            MutexLock lock(m_);
            done_ = true;
            error_ = error;
            bytes_ = bytes;
        }
        cv_.notify_all();
    }
    // WinHTTP reads into this, which lives as long as WinHTTP may still write to it.
    char* buffer() { return buffer_.data(); }

  private:
    Mutex m_;
    CondVar cv_;
    bool done_ GUARDED_BY(m_) = false;
    DWORD error_ GUARDED_BY(m_) = 0;
    DWORD bytes_ GUARDED_BY(m_) = 0;
    std::vector<char> buffer_ = std::vector<char>(BUFFER);
};

void CALLBACK on_request_status(HINTERNET, DWORD_PTR context, DWORD status, void* info,
                                DWORD length) {
    auto* owner = reinterpret_cast<std::shared_ptr<AsyncRequest>*>(context);
    if (!owner) return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        delete owner;  // the last callback of the handle
        return;
    }
    (*owner)->complete(status, info, length);
}

// Registers the callback and WinHTTP's reference to `call`; the context value, 0 on failure.
DWORD_PTR attach(HINTERNET request, const std::shared_ptr<AsyncRequest>& call) {
    if (WinHttpSetStatusCallback(
            request, on_request_status,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
            0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        return 0;
    }
    auto* owner = new std::shared_ptr<AsyncRequest>(call);
    auto context = reinterpret_cast<DWORD_PTR>(owner);
    if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
        const DWORD error = GetLastError();
        delete owner;
        SetLastError(error);
        return 0;
    }
    return context;
}

class WinHttpBody final : public HttpsBody {
  public:
    WinHttpBody(UniqueInternet session, UniqueInternet connection, UniqueInternet request,
                std::shared_ptr<AsyncRequest> call, std::optional<std::uint64_t> length)
        : session_(std::move(session)),
          connection_(std::move(connection)),
          request_(std::move(request)),
          call_(std::move(call)),
          length_(length) {}
    Status read(char* buffer, std::size_t capacity, std::size_t& got, HttpWait limit) override {
        got = 0;
        if (!request_) return ended_;
        const Deadline deadline = deadline_after(limit);
        DWORD available = 0;
        if (DWORD e = call_->run([&] { return WinHttpQueryDataAvailable(request_.get(), nullptr); },
                                 deadline, available)) {
            return give_up(failure(e));
        }
        if (available > 0) {
            const auto want = static_cast<DWORD>(
                std::min<std::size_t>({available, capacity, AsyncRequest::BUFFER}));
            DWORD n = 0;
            if (DWORD e = call_->run(
                    [&] { return WinHttpReadData(request_.get(), call_->buffer(), want, nullptr); },
                    deadline, n)) {
                return give_up(failure(e));
            }
            std::memcpy(buffer, call_->buffer(), n);
            got = n;
            received_ += n;
            if (n > 0) return Status::done();
        }
        // WinHTTP ends a body quietly when the connection closes early.
        if (length_ && received_ < *length_) {
            return give_up(Status::failed(winhttp_error_text(ERROR_WINHTTP_CONNECTION_ERROR) +
                                          ": the body ended after " + std::to_string(received_) +
                                          " of " + std::to_string(*length_) + " bytes"));
        }
        return Status::done();
    }

  private:
    // Closing the request ends a step still under way; every later read fails alike.
    Status give_up(Status why) {
        request_.reset();
        ended_ = why;
        return why;
    }

    // Closed in reverse order of opening.
    UniqueInternet session_, connection_, request_;
    std::shared_ptr<AsyncRequest> call_;
    std::optional<std::uint64_t> length_;
    std::uint64_t received_ = 0;
    Status ended_ = Status::failed("the request was given up");
};

std::wstring query_text(HINTERNET request, DWORD what) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    text.resize(bytes / sizeof(wchar_t));
    return text;
}

// The length a plain body announces; a chunked one is framed by WinHTTP itself.
std::optional<std::uint64_t> content_length(HINTERNET request) {
    if (!query_text(request, WINHTTP_QUERY_TRANSFER_ENCODING).empty()) return std::nullopt;
    const std::string text = to_utf8(query_text(request, WINHTTP_QUERY_CONTENT_LENGTH));
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// Characters of the head as WinHTTP keeps it (status line and header lines).
std::size_t head_size(HINTERNET request) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        nullptr, &bytes, WINHTTP_NO_HEADER_INDEX);
    return bytes / sizeof(wchar_t);
}

}  // namespace

std::string winhttp_error_text(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             GetModuleHandleW(L"winhttp.dll"), code, 0,
                             reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring w;
    if (n && text) w.assign(text, n);
    if (text) LocalFree(text);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
    if (w.empty()) {
        if (const char* name = winhttp_error_name(code)) {
            return "[WinError " + std::to_string(code) + "] " + name;
        }
        return win32_error_text(code);
    }
    return "[WinError " + std::to_string(code) + "] " + to_utf8(w);
}

Status WinHttpsClient::get(const HttpsGet& request, std::unique_ptr<HttpsBody>& body) {
    const Deadline deadline = deadline_after(request.limit);
    const std::wstring url = from_utf8(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return failure(GetLastError());
    if (parts.nScheme != INTERNET_SCHEME_HTTPS)
        return Status::invalid("not an HTTPS address: " + request.url);
    if (parts.dwHostNameLength == 0) return failure(ERROR_WINHTTP_INVALID_URL);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    const std::wstring agent = from_utf8(request.user_agent);
    // Automatic proxy exists from Windows 8.1; before that, the default configuration.
    UniqueInternet session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                       WINHTTP_FLAG_ASYNC));
    if (!session) {
        session.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                  WINHTTP_FLAG_ASYNC));
    }
    if (!session) return failure(GetLastError());
    const int ms = request.timeout_seconds * 1000;
    if (!WinHttpSetTimeouts(session.get(), ms, ms, ms, ms)) return failure(GetLastError());

    UniqueInternet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return failure(GetLastError());
    static const wchar_t* accept[] = {L"*/*", nullptr};
    UniqueInternet req(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, accept, WINHTTP_FLAG_SECURE));
    if (!req) return failure(GetLastError());
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    // The wait for the answer's head has a time-out of its own (and Wine's other time-outs
    // do not cover it).
    DWORD response_ms = static_cast<DWORD>(ms);
    WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms,
                     sizeof response_ms);
    // Windows stops reading a head past this; Wine ignores the option (the size is checked
    // again below, once the head is in).
    DWORD head_limit = MAX_RESPONSE_HEAD_BYTES;
    WinHttpSetOption(req.get(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &head_limit,
                     sizeof head_limit);

    auto call = std::make_shared<AsyncRequest>();
    const DWORD_PTR context = attach(req.get(), call);
    if (!context) return failure(GetLastError());
    DWORD unused = 0;
    if (DWORD e = call->run(
            [&] {
                return WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                          WINHTTP_NO_REQUEST_DATA, 0, 0, context);
            },
            deadline, unused)) {
        return failure(e);
    }
    if (DWORD e = call->run([&] { return WinHttpReceiveResponse(req.get(), nullptr); }, deadline,
                            unused)) {
        return failure(e);
    }
    if (const std::size_t size = head_size(req.get()); size > MAX_RESPONSE_HEAD_BYTES) {
        return Status::failed(winhttp_error_text(ERROR_WINHTTP_HEADER_SIZE_OVERFLOW) +
                              ": a head of " + std::to_string(size) + " bytes");
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return Status::invalid(winhttp_error_text(GetLastError()));
    }
    if (status >= 300) {
        std::string text = "HTTP " + std::to_string(status);
        const std::wstring reason = query_text(req.get(), WINHTTP_QUERY_STATUS_TEXT);
        if (!reason.empty()) text += " " + to_utf8(reason);
        // A redirect still standing here is one to a non-HTTPS address, which is not followed.
        if (status < 400) text += " (redirect not followed)";
        return Status::failed(text + " for url: " + request.url);
    }
    const auto length = content_length(req.get());
    body = std::make_unique<WinHttpBody>(std::move(session), std::move(connection), std::move(req),
                                         std::move(call), length);
    return Status::done();
}

}  // namespace tapmira
