#pragma once
// Fakes of the ports behind the notices: what the user is doing, and processes' rights.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/notification_state.h"
#include "platform/process_integrity.h"

namespace tapmira::testing {

class FakeNotificationState final : public NotificationState {
  public:
    UserNotificationState user_notification_state() override {
        ++queries;
        return state.load();
    }
    std::atomic<UserNotificationState> state{UserNotificationState::AcceptsNotifications};
    std::atomic<int> queries{0};
};

// Levels by process id; a process without one cannot be opened.
class FakeProcessIntegrity final : public ProcessIntegrity {
  public:
    std::optional<std::uint32_t> own_level() override {
        std::lock_guard lock(m);
        ++own_queries;
        return own;
    }
    std::optional<std::uint32_t> level_of(std::uint32_t pid) override {
        std::lock_guard lock(m);
        asked.push_back(pid);
        auto it = levels.find(pid);
        if (it == levels.end()) return std::nullopt;
        return it->second;
    }
    std::mutex m;
    std::optional<std::uint32_t> own = INTEGRITY_MEDIUM;
    std::map<std::uint32_t, std::uint32_t> levels;
    std::vector<std::uint32_t> asked;
    int own_queries = 0;
};

}  // namespace tapmira::testing
