#pragma once
// A thread in the middle of a burst of work holds back the wake-ups it owes the threads it
// feeds and sends them when the burst ends: under a flood one wake-up then carries many
// tasks, where each task would otherwise cost a sleep and a wake-up on both sides. Outside a
// burst nothing waits: a wake-up owed is sent at once, and only noted.
#include <array>
#include <cstddef>

namespace tapmira {

class Wakeable {
  public:
    virtual void wake() noexcept = 0;

  protected:
    ~Wakeable() = default;
};

class HeldWakes {
  public:
    // Notes this thread's wake-ups from now on, until the end of the scope; holds them back
    // only after hold_from_now().
    HeldWakes() noexcept : outer_(current_) { current_ = this; }
    ~HeldWakes() {
        send();
        current_ = outer_;
    }
    HeldWakes(const HeldWakes&) = delete;
    HeldWakes& operator=(const HeldWakes&) = delete;

    // For a producer that owes `target` a wake-up: true when the calling thread holds it,
    // and sends it later; false when the producer must wake `target` itself.
    static bool hold(Wakeable& target) noexcept {
        HeldWakes* h = current_;
        if (!h) return false;
        h->owed_ = true;
        if (!h->holding_) return false;
        for (std::size_t i = 0; i < h->count_; ++i) {
            if (h->held_[i] == &target) return true;
        }
        if (h->count_ == h->held_.size()) return false;
        h->held_[h->count_++] = &target;
        return true;
    }

    // Sends what the calling thread holds now: for work whose tasks must not wait behind
    // what the thread does next.
    static void send_now() noexcept {
        if (current_) current_->send();
    }

    void hold_from_now() noexcept { holding_ = true; }
    // A wake-up was owed (sent or held) since the last send().
    bool owed() const noexcept { return owed_; }
    bool any() const noexcept { return count_ > 0; }

    // Sends what is held and ends the burst.
    void send() noexcept {
        std::size_t n = count_;
        count_ = 0;
        owed_ = false;
        holding_ = false;
        for (std::size_t i = 0; i < n; ++i) held_[i]->wake();
    }

  private:
    static inline thread_local HeldWakes* current_ = nullptr;
    HeldWakes* outer_;
    std::array<Wakeable*, 4> held_{};
    std::size_t count_ = 0;
    bool owed_ = false;
    bool holding_ = false;
};

}  // namespace tapmira
