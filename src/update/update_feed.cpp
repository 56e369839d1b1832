#include "update/update_feed.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>

#include "base/constants.h"
#include "base/json_text.h"
#include "base/utf8.h"

namespace tapmira {
namespace {

bool all_digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return !s.empty();
}

bool is_empty_value(const Json& v) {
    return v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v == 0) ||
           (v.is_string() && v.get_ref<const std::string&>().empty()) ||
           ((v.is_array() || v.is_object()) && v.empty());
}

// A string as given; null as absent; any other value as its JSON text.
std::string member_text(const Json& win, const char* name) {
    auto it = win.find(name);
    if (it == win.end() || it->is_null()) return {};
    std::string raw = it->is_string() ? it->get<std::string>() : it->dump();
    return std::string(trim_unicode_space(raw));
}

// The time-out bounds the whole request as well as each wait: a server that trickles a byte
// now and then cannot hold the check. Failures as the client gives them: a request failure,
// or Invalid for an address or an answer that HTTP itself cannot use.
Result<std::string> read_feed_body(HttpsClient& http, MonotonicClock& clock,
                                   const std::string& url) {
    const double deadline = clock.now() + FEED_REQUEST_SECONDS;
    std::unique_ptr<HttpsBody> body;
    Status st = http.get(
        {url, update_user_agent(), UPDATE_HTTP_TIMEOUT, time_left(deadline, clock.now())}, body);
    if (!st.ok()) return st;
    std::string text;
    char buf[16384];
    for (;;) {
        std::size_t got = 0;
        st = body->read(buf, sizeof buf, got, time_left(deadline, clock.now()));
        if (!st.ok()) return st;
        if (got == 0) return text;
        if (text.size() + got > MAX_FEED_BYTES) {
            return Status::failed("feed larger than " + std::to_string(MAX_FEED_BYTES) + " bytes");
        }
        text.append(buf, got);
    }
}

}  // namespace

std::vector<std::uint64_t> version_tuple(std::string_view v) {
    std::vector<std::uint64_t> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = v.find('.', start);
        std::string_view part = trim_unicode_space(
            v.substr(start, dot == std::string_view::npos ? v.npos : dot - start));
        if (all_digits(part)) {
            std::uint64_t n = 0;
            auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
            if (ec != std::errc() || end != part.data() + part.size()) return {0};
            out.push_back(n);
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    while (out.size() < 3) out.push_back(0);
    return out;
}

std::string ascii_lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string update_user_agent() { return std::string("Tapmira/") + APP_VERSION; }

std::string url_host(std::string_view url) {
    auto scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        return std::string(
            rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1));
    }
    return std::string(rest.substr(0, rest.find(':')));
}

HttpWait time_left(double deadline, double now) {
    const double ms = std::floor((deadline - now) * 1000.0);
    return HttpWait(ms > 0 ? static_cast<HttpWait::rep>(ms) : 0);
}

UpdateFeed::UpdateFeed(Log& log, HttpsClient& http, Sleeper& sleeper, std::string feed_url,
                       MonotonicClock* clock)
    : log_(log),
      http_(http),
      sleeper_(sleeper),
      clock_(clock ? *clock : steady_clock_),
      feed_url_(std::move(feed_url)) {}

void UpdateFeed::check_for_update() noexcept {
    // The failures of the request and of the JSON syntax are routine; every other one is not.
    auto routine = [this](std::string_view why) {
        log_.debug("업데이트 확인 실패 (네트워크/JSON): %s", why);
    };
    auto unexpected = [this](std::string_view why) { log_.warning("업데이트 확인 예외: %s", why); };
    try {
        Result<std::string> text = read_feed_body(http_, clock_, feed_url_);
        if (!text) {
            if (text.code() == StatusCode::Invalid) return unexpected(text.text());
            return routine(text.text());
        }
        if (Status utf8 = check_utf8(*text); !utf8.ok()) return unexpected(utf8.text());
        Result<Json> doc = parse_json_document(*text);
        if (!doc) return routine(doc.text());
        if (Status used = use(*doc); !used.ok()) unexpected(used.text());
    } catch (const std::exception& e) {
        unexpected(e.what());
    } catch (...) {
        unexpected("unknown failure");
    }
}

Status UpdateFeed::use(const Json& doc) {
    if (!doc.is_object()) return Status::invalid("feed is not a JSON object");
    Json win = Json::object();
    if (auto it = doc.find("win"); it != doc.end() && !is_empty_value(*it)) {
        if (!it->is_object()) return Status::invalid("\"win\" is not an object");
        win = *it;
    }
    const std::string latest = member_text(win, "latest");
    const std::string url = member_text(win, "url");
    const std::string sha256 = ascii_lower(member_text(win, "sha256"));

    if (latest.empty() || url.empty() || sha256.empty()) {
        log_.debug("업데이트 피드 형식 불완전");
        replace(nullptr);
        return Status::done();
    }
    if (!url.starts_with("https://")) {
        log_.warning("업데이트 URL 이 HTTPS 가 아님 — 거부: %s", url);
        replace(nullptr);
        return Status::done();
    }
    if (version_tuple(latest) > version_tuple(APP_VERSION)) {
        replace(std::make_shared<const UpdateRecord>(UpdateRecord{latest, url, sha256}));
        log_.info("새 버전 감지: %s (현재 %s)", latest, APP_VERSION);
        if (refresh_) {
            try {
                refresh_();
            } catch (...) {
                // The record stands; the menu shows it on its next refresh.
            }
        }
        return Status::done();
    }
    replace(nullptr);
    return Status::done();
}

void UpdateFeed::update_check_loop(std::stop_token stop) {
    do {
        try {
            check_for_update();
        } catch (const std::exception& e) {
            log_.warning("주기 업데이트 확인 오류: %s", e.what());
        }
    } while (sleeper_.sleep_unless_stopped(std::chrono::seconds(UPDATE_CHECK_INTERVAL_SEC), stop));
}

std::string UpdateFeed::update_menu_title() const {
    const auto info = update_info();
    if (info) return "🔄 새 버전 v" + info->version + " 설치";
    return "🔄 업데이트 확인";
}

}  // namespace tapmira
