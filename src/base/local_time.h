#pragma once

namespace tapmira {

// Wall-clock time in the local time zone, as the log and file names show it.
struct LocalTime {
    int year, month, day, hour, minute, second;
};

}  // namespace tapmira
