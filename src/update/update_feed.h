#pragma once
// The update feed: which newer version the maker offers, checked at start and every 18 hours.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json_text.h"
#include "base/log.h"
#include "platform/https_client.h"

namespace tapmira {

inline constexpr int UPDATE_CHECK_INTERVAL_SEC = 64800;
inline constexpr int UPDATE_HTTP_TIMEOUT = 10;
inline constexpr int UPDATE_DL_TIMEOUT = 60;
// The feed check ends, its line written, within UPDATE_HTTP_TIMEOUT of its start whatever the
// server does: the request gets all of it but a moment kept for giving it up and logging.
inline constexpr double FEED_REQUEST_SECONDS = UPDATE_HTTP_TIMEOUT - 0.05;
// A feed is a few hundred bytes; anything far larger is not one.
inline constexpr std::size_t MAX_FEED_BYTES = 65536;

struct UpdateRecord {
    std::string version, url, sha256;
    bool operator==(const UpdateRecord&) const = default;
};

// Dotted numbers; parts that are not plain digits are dropped, at least three numbers.
std::vector<std::uint64_t> version_tuple(std::string_view v);
// A-Z to a-z, every other byte as it is.
std::string ascii_lower(std::string s);
// "Tapmira/1.0.18"
std::string update_user_agent();
// The host of an address ("updates.example.com" of "https://updates.example.com:443/x").
std::string url_host(std::string_view url);
// What is left of the time until `deadline`, in whole milliseconds (so a wait never runs past
// it); never below zero.
HttpWait time_left(double deadline, double now);

class UpdateFeed {
  public:
    UpdateFeed(Log& log, HttpsClient& http, Sleeper& sleeper, std::string feed_url,
               MonotonicClock* clock = nullptr);

    // Set once, before the first check runs; asked for a menu refresh from any thread.
    void set_menu_refresh(std::function<void()> refresh) { refresh_ = std::move(refresh); }

    // Fetches the feed and decides the record afresh; never fails for its caller.
    void check_for_update() noexcept;
    // At once, then every UPDATE_CHECK_INTERVAL_SEC after the end of the last check, until
    // `stop` is requested (a check under way is not cut short).
    void update_check_loop(std::stop_token stop = {});
    std::string update_menu_title() const;

    // One snapshot of the record; null while none is known.
    std::shared_ptr<const UpdateRecord> update_info() const { return update_info_.load(); }

  private:
    // The record a well-formed feed gives; Invalid for a document of another shape.
    Status use(const Json& feed);
    void replace(std::shared_ptr<const UpdateRecord> record) {
        update_info_.store(std::move(record));
    }

    Log& log_;
    HttpsClient& http_;
    Sleeper& sleeper_;
    SteadyClock steady_clock_;
    MonotonicClock& clock_;
    std::string feed_url_;
    std::function<void()> refresh_;
    // Replaced whole, never edited: readers take one snapshot and use only that.
    std::atomic<std::shared_ptr<const UpdateRecord>> update_info_;
};

}  // namespace tapmira
