#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <cwchar>

#include "base/utf8.h"
#include "platform/system.h"

namespace tapmira {

LocalTime local_time_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void set_current_thread_name(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

[[noreturn]] void exit_process(int status) { _exit(status); }

std::string to_utf8(const std::wstring& w) {
    std::string out;
    for (wchar_t wc : w) append_utf8(out, static_cast<char32_t>(wc));
    return out;
}

std::wstring from_utf8(const std::string& s) {
    std::wstring out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out += static_cast<wchar_t>(decode_utf8_lenient(s, i));
    return out;
}

std::optional<std::wstring> environment_variable(const std::wstring& name) {
    const char* v = std::getenv(to_utf8(name).c_str());
    if (!v) return std::nullopt;
    return from_utf8(v);
}

std::wstring user_home_folder() {
    const char* h = std::getenv("HOME");
    return h ? from_utf8(h) : std::wstring();
}

bool SystemRandom::fill(void* out, std::size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace tapmira
