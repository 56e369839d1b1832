#pragma once
// The download's pace floor: a download fails once fewer than `least_bytes` arrived in any
// `window_seconds`, so a slow link still gets through and a trickle does not.
#include <cstdint>
#include <deque>

namespace tapmira {

inline constexpr double DOWNLOAD_WINDOW_SECONDS = 60;
inline constexpr std::uint64_t DOWNLOAD_WINDOW_LEAST_BYTES = 65536;

struct DownloadLimits {
    double window_seconds = DOWNLOAD_WINDOW_SECONDS;
    std::uint64_t least_bytes = DOWNLOAD_WINDOW_LEAST_BYTES;
};

class DownloadWindow {
  public:
    // `start` is when the request was sent, on the same monotonic clock as every `now`.
    DownloadWindow(DownloadLimits limits, double start);

    void arrived(double now, std::uint64_t bytes);
    // The moment the download fails unless more arrives before it: the first end of a window
    // that would hold fewer than `least_bytes` if nothing more came.
    double deadline() const;

  private:
    struct Arrival {
        double at;
        std::uint64_t total;  // bytes so far, this arrival included
    };
    DownloadLimits limits_;
    double start_;
    std::uint64_t total_ = 0;
    // The arrivals that make up the last `least_bytes`, oldest first; older ones can never
    // decide a deadline again. At most `least_bytes` entries, one per read.
    std::deque<Arrival> recent_;
};

}  // namespace tapmira
