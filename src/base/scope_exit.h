#pragma once
// Runs a clean-up when the scope ends, however it ends, unless released first.
#include <utility>

namespace tapmira {

template <typename F>
class [[nodiscard]] ScopeExit {
  public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() {
        if (armed_) f_();
    }
    // The clean-up is no longer wanted (its resource has a new owner).
    void release() noexcept { armed_ = false; }

  private:
    F f_;
    bool armed_ = true;
};

template <typename F>
ScopeExit<F> scope_exit(F f) {
    return ScopeExit<F>(std::move(f));
}

}  // namespace tapmira
