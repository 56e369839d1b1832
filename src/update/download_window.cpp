#include "update/download_window.h"

#include <algorithm>

namespace tapmira {

DownloadWindow::DownloadWindow(DownloadLimits limits, double start)
    : limits_(limits), start_(start) {}

void DownloadWindow::arrived(double now, std::uint64_t bytes) {
    if (bytes == 0) return;
    total_ += bytes;
    recent_.push_back({now, total_});
    // An arrival whose running total is within the newest `least_bytes` still counts.
    while (recent_.size() > 1 && total_ >= limits_.least_bytes &&
           recent_.front().total <= total_ - limits_.least_bytes)
        recent_.pop_front();
}

double DownloadWindow::deadline() const {
    const double first = start_ + limits_.window_seconds;
    if (total_ < limits_.least_bytes) return first;
    // A window ending at T holds the last `least_bytes` only while it still reaches back to
    // the arrival that completed them.
    return std::max(first, recent_.front().at + limits_.window_seconds);
}

}  // namespace tapmira
