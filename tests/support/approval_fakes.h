#pragma once
// Fakes for letting devices in: the neighbour table, the box that asks, and a starter that
// holds each thread's body until the test runs it.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "channel/device_approval.h"
#include "platform/neighbour_table.h"
#include "platform/threads.h"

namespace tapmira::testing {

inline HardwareAddress hw(const std::string& text) { return HardwareAddress::parse(text).value(); }

class FakeNeighbours final : public NeighbourTable {
  public:
    std::optional<std::vector<NeighbourEntry>> entries() override {
        std::lock_guard lock(m_);
        ++reads;
        if (fails) return std::nullopt;
        return table_;
    }
    std::optional<HardwareAddress> resolve(std::uint32_t interface_index,
                                           std::uint32_t address) override {
        std::lock_guard lock(m_);
        resolves.push_back(address);
        auto it = answers.find(address);
        if (it == answers.end()) return std::nullopt;
        // As the system does: the answer is in the table from now on.
        table_.push_back({interface_index, address, it->second});
        return it->second;
    }
    // `address` answers for `hardware` from now on (the PC heard of it).
    void set(std::uint32_t address, const std::string& hardware, std::uint32_t interface = 2) {
        std::lock_guard lock(m_);
        std::erase_if(table_, [&](const NeighbourEntry& e) { return e.address == address; });
        table_.push_back({interface, address, hw(hardware)});
    }
    void remove(std::uint32_t address) {
        std::lock_guard lock(m_);
        std::erase_if(table_, [&](const NeighbourEntry& e) { return e.address == address; });
    }

    std::map<std::uint32_t, HardwareAddress> answers;  // what resolve() finds
    std::vector<std::uint32_t> resolves;
    int reads = 0;
    bool fails = false;

  private:
    std::mutex m_;
    std::vector<NeighbourEntry> table_;
};

class ScriptedPrompt final : public ApprovalPrompt {
  public:
    Answer ask(const std::string& ip, const std::string& hardware) override {
        asked.push_back(hardware.empty() ? ip : ip + " " + hardware);
        return answer;
    }
    Answer answer = Answer::No;
    std::vector<std::string> asked;
};

class HeldThreads {
  public:
    ThreadStarter starter() {
        return [this](const std::string& name, std::function<void()> body) {
            names.push_back(name);
            bodies_.push_back(std::move(body));
        };
    }
    // Runs the oldest body waiting; false when none is.
    bool run_next() {
        if (bodies_.empty()) return false;
        auto body = std::move(bodies_.front());
        bodies_.pop_front();
        body();
        return true;
    }
    std::size_t waiting() const { return bodies_.size(); }
    std::vector<std::string> names;

  private:
    std::deque<std::function<void()>> bodies_;
};

}  // namespace tapmira::testing
