#include "channel/datagram_server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>

#include "base/held_wakes.h"

#include "fakes.h"
#include "file_fakes.h"
#include "input_fakes.h"

using namespace tapmira;
using tapmira::testing::FakeClock;
using tapmira::testing::LogRecord;
using tapmira::testing::RecordingLog;

namespace {

struct Dispatched {
    Command command;
    std::thread::id thread;
};

class ServerTest : public ::testing::Test {
  protected:
    RecordingLog rec;
    FakeClock clock;
    PinGuard guard{"012345", clock, rec.log};
    tapmira::testing::MemoryFiles files;
    LayoutStore store{"shortcuts_db.json", files, rec.log, {}};
    std::mutex m;
    std::condition_variable cv;
    std::vector<Dispatched> dispatched;
    std::function<void()> on_dispatch;
    Status answer;  // what the interpreter returns
    DatagramServer server{rec.log,
                          guard,
                          store,
                          HostInfo{[] { return std::string("DESKTOP-김"); },
                                   [] { return std::string("192.168.0.7"); }},
                          [this](const Command& command) {
                              if (on_dispatch) on_dispatch();
                              std::lock_guard lock(m);
                              dispatched.push_back({command, std::this_thread::get_id()});
                              cv.notify_all();
                              return answer;
                          },
                          &clock};

    std::vector<std::string> send(std::string_view bytes, const std::string& ip = "10.0.0.2") {
        std::vector<std::string> replies;
        server.handle_datagram(std::as_bytes(std::span(bytes.data(), bytes.size())),
                               tapmira::testing::ipv4(ip),
                               [&](std::string_view r) { replies.emplace_back(r); });
        return replies;
    }
};

const std::string DISCOVERY = "device_info:DESKTOP-김|192.168.0.7|win|012345|1.0.18";
using Replies = std::vector<std::string>;

}  // namespace

TEST_F(ServerTest, DiscoveryAndPingWithoutPin) {
    struct Case {
        std::string datagram;
        Replies replies;
    } cases[] = {
        {"scan", {DISCOVERY}},
        {"SCAN", {DISCOVERY}},
        {"Scan", {DISCOVERY}},
        {" \r\nscan\n ", {DISCOVERY}},
        {"\xc2\xa0scan\xe3\x80\x80", {DISCOVERY}},
        {"scan now", {}},
        {"", {}},
        {" \t\r\n", {}},
        {"\xef\xbb\xbfscan", {}},
        {"\xef\xbb\xbf{\"type\":\"scan\"}", {}},
        {R"({"type":"scan"})", {DISCOVERY}},
        {R"({"type":"scan","pin":"000000"})", {DISCOVERY}},
        {R"({"type":"ping"})", {"pong"}},
        {"  {\"type\":\"ping\",\"pin\":5}\n", {"pong"}},
    };
    for (const auto& c : cases) EXPECT_EQ(send(c.datagram), c.replies) << c.datagram;
    EXPECT_TRUE(rec.records().empty());
    EXPECT_EQ(guard.reset_pin_guard(), (std::pair<std::size_t, std::size_t>{0, 0}));
}

TEST_F(ServerTest, PinTestForEverythingElse) {
    const std::string bad = std::string(INVALID_PIN_REPLY);
    EXPECT_EQ(bad, "{\"error\":\"invalid_pin\"}");
    EXPECT_EQ(bad.size(), 23u);
    struct Case {
        std::string datagram;
        Replies replies;
        bool dispatched;
    } cases[] = {
        {R"({"type":"move","dx":1,"pin":"012345"})", {}, true},
        {R"({"type":"move","dx":1})", {bad}, false},
        {R"({"type":"move","pin":" 012345"})", {bad}, false},
        {R"({"type":"move","pin":12345})", {bad}, false},  // leading zero only as text
        {R"({"type":"SCAN","pin":"1"})", {bad}, false},
        {R"({"type":"Ping"})", {bad}, false},
        {R"({"type":"move","pin":12345.0})", {bad}, false},
        {R"({"type":"move","pin":[1]})", {bad}, false},
        {R"({"type":"move","pin":null})", {bad}, false},
    };
    for (const auto& c : cases) {
        std::size_t before = dispatched.size();
        EXPECT_EQ(send(c.datagram), c.replies) << c.datagram;
        EXPECT_EQ(dispatched.size() - before, c.dispatched ? 1u : 0u) << c.datagram;
    }
    EXPECT_EQ(rec.records().back().message, "PIN 실패 [10.0.0.2] 최근 8회 (30초 창)");
}

TEST(ServerPin, NumberPinPassesWhenThePinHasNoLeadingZero) {
    RecordingLog rec;
    FakeClock clock;
    PinGuard guard{"123456", clock, rec.log};
    tapmira::testing::MemoryFiles files;
    LayoutStore store{"shortcuts_db.json", files, rec.log, {}};
    int calls = 0;
    DatagramServer server{
        rec.log, guard, store,
        HostInfo{[] { return std::string("h"); }, [] { return std::string("1.2.3.4"); }},
        [&](const Command&) {
            ++calls;
            return Status::done();
        }};
    for (std::string_view d : {R"({"type":"x","pin":123456})", R"({"type":"x","pin":"123456"})"}) {
        server.handle_datagram(std::as_bytes(std::span(d.data(), d.size())),
                               tapmira::testing::ipv4("1.1.1.1"), [](std::string_view) {});
    }
    EXPECT_EQ(calls, 2);
}

TEST_F(ServerTest, BadInputGetsItsLineAndNoReply) {
    struct Case {
        std::string datagram;
        LogRecord line;
    } cases[] = {
        {"\xff{}",
         {LogLevel::Error,
          "UDP 처리 오류 [10.0.0.2]: 'utf-8' codec can't decode byte 0xff in position 0: invalid "
          "start byte"}},
        {"{", {LogLevel::Warning, "JSON 파싱 실패 from 10.0.0.2"}},
        {"{\"type\":\"ping\"} x", {LogLevel::Warning, "JSON 파싱 실패 from 10.0.0.2"}},
        {"{\"type\":\"ping\"}{}", {LogLevel::Warning, "JSON 파싱 실패 from 10.0.0.2"}},
        {"{\"a\":1e99999}", {LogLevel::Warning, "JSON 파싱 실패 from 10.0.0.2"}},
        {"{\"type\":" + std::string(65000, '['),
         {LogLevel::Warning, "JSON 파싱 실패 from 10.0.0.2"}},
    };
    for (const auto& c : cases) {
        rec.clear();
        EXPECT_EQ(send(c.datagram), Replies{}) << c.datagram.substr(0, 40);
        EXPECT_EQ(rec.records(), std::vector<LogRecord>{c.line}) << c.datagram.substr(0, 40);
    }
    // Still serving.
    EXPECT_EQ(send("scan"), Replies{DISCOVERY});
}

TEST_F(ServerTest, TypesReachTheInterpreterAsTheCommandsTheyName) {
    for (std::string type : {R"(5)", R"(true)", R"(null)", R"("Scroll")", R"("  Vol_Up ")"}) {
        send(R"({"pin":"012345","dy":2,"type":)" + type + "}");
    }
    send(R"({"pin":"012345"})");
    ASSERT_EQ(dispatched.size(), 6u);
    EXPECT_EQ(dispatched[0].command, Command(cmd::Press{key("5")}));
    EXPECT_EQ(dispatched[1].command, Command(cmd::Unhandled{"true"}));
    EXPECT_EQ(dispatched[2].command, Command(cmd::Unhandled{"none"}));
    // Not exactly "scroll": the loop's own thread.
    EXPECT_EQ(dispatched[3].command, Command(cmd::Scroll{2}));
    EXPECT_EQ(dispatched[3].thread, std::this_thread::get_id());
    EXPECT_EQ(dispatched[4].command, Command(cmd::Press{key("volumeup")}));
    EXPECT_EQ(dispatched[5].command, Command(cmd::Unhandled{""}));  // absent counts as empty text

    rec.clear();
    for (std::string type : {"[1]", "{}"})
        EXPECT_EQ(send(R"({"pin":"012345","type":)" + type + "}"), Replies{});
    EXPECT_EQ(dispatched.size(), 6u);
    auto records = rec.records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records)
        EXPECT_EQ(r.message.rfind("UDP 처리 오류 [10.0.0.2]: ", 0), 0u) << r.message;
}

// The power request comes from the interpreter's desktop, never from the request: a phone's
// own "_shutdown_cb" member is data that neither makes a request nor replaces one.
TEST(ServerAndInterpreter, APhonesShutdownCbMemberDoesNothing) {
    RecordingLog rec;
    FakeClock clock;
    PinGuard guard{"012345", clock, rec.log};
    tapmira::testing::MemoryFiles files;
    LayoutStore store{"shortcuts_db.json", files, rec.log, {}};
    BoundedDropQueue queue{INPUT_QUEUE_CAPACITY, rec.log};
    tapmira::testing::FakeCommandDesktop desktop;
    Interpreter interpreter(rec.log, &desktop);
    DatagramServer server{
        rec.log,
        guard,
        store,
        HostInfo{[] { return std::string("h"); }, [] { return std::string("1.2.3.4"); }},
        [&](const Command& command) { return interpreter.process_shortcut(command, queue); },
        &clock};
    for (std::string_view d : {R"({"pin":"012345","type":"shutdown","_shutdown_cb":"calc.exe"})",
                               R"({"pin":"012345","type":"click","_shutdown_cb":"restart"})"}) {
        server.handle_datagram(std::as_bytes(std::span(d.data(), d.size())),
                               tapmira::testing::ipv4("10.0.0.2"), [](std::string_view) {});
    }
    EXPECT_EQ(desktop.power_requests, std::vector<std::string>{"shutdown"});
    EXPECT_EQ(queue.try_take(), InputTask::click());
    EXPECT_FALSE(queue.try_take());
    EXPECT_TRUE(rec.records().empty());
}

TEST_F(ServerTest, InterpreterFailureIsLoggedWithTheType) {
    answer = Status::failed("no browser");
    send(R"({"pin":"012345","type":"Browser"})");
    answer = Status::done();
    on_dispatch = [] { throw std::runtime_error("boom"); };
    send(R"({"pin":"012345","type":"Move"})");
    EXPECT_EQ(rec.records(), (std::vector<LogRecord>{
                                 {LogLevel::Error, "handle_command 오류 [Browser]: no browser"},
                                 {LogLevel::Error, "handle_command 오류 [Move]: boom"}}));
}

TEST_F(ServerTest, ScrollRunsOnItsOwnThreadAndBurstsAreBounded) {
    std::mutex gate_m;
    std::condition_variable gate_cv;
    bool open = false;
    on_dispatch = [&] {
        std::unique_lock lock(gate_m);
        gate_cv.wait(lock, [&] { return open; });
    };
    for (int i = 0; i < 64 + 5; ++i) send(R"({"pin":"012345","type":"scroll","dy":1})");
    EXPECT_EQ(server.command_threads_alive(), 64);
    auto records = rec.records();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0],
              (LogRecord{LogLevel::Warning, "명령 스레드 한도(64) 초과 — scroll 무시"}));
    {
        std::lock_guard lock(gate_m);
        open = true;
    }
    gate_cv.notify_all();
    std::unique_lock lock(m);
    ASSERT_TRUE(
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return dispatched.size() == 64u; }));
    for (const auto& d : dispatched) EXPECT_NE(d.thread, std::this_thread::get_id());
    lock.unlock();
    for (int i = 0; i < 1000 && server.command_threads_alive() > 0;
         ++i) {  // up to 10 s on a loaded machine
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(server.command_threads_alive(), 0);
}

TEST_F(ServerTest, LayoutRequestsUseTheStoreAndGetTheirReplies) {
    EXPECT_EQ(send(R"({"type":"fetch_shortcuts","pin":"012345"})"),
              Replies{R"({"type": "shortcuts_sync", "shortcuts_db": {}})"});
    EXPECT_EQ(send(R"({"type":"sync_shortcuts","pin":"012345","user":{"이름":"값\n"},"3x3":[1]})"),
              Replies{});
    EXPECT_EQ(
        send(R"({"type":"fetch_shortcuts","pin":"012345"})"),
        Replies{
            R"({"type": "shortcuts_sync", "shortcuts_db": {"3x3": [1], "user": {"\uc774\ub984": "\uac12\n"}}})"});
    EXPECT_TRUE(dispatched.empty());
}

TEST_F(ServerTest, LayoutRepliesToOneAddressAreBudgetedScanAndPingAreNot) {
    const std::string fetch = R"({"type":"fetch_shortcuts","pin":"012345"})";
    const Replies layout{R"({"type": "shortcuts_sync", "shortcuts_db": {}})"};
    // Whoever forges 10.0.0.9 as the source gets a burst of replies, then nothing.
    for (int i = 0; i < ReplyBudget::BURST; ++i) EXPECT_EQ(send(fetch, "10.0.0.9"), layout) << i;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(send(fetch, "10.0.0.9"), Replies{}) << i;
    EXPECT_EQ(rec.records(),
              (std::vector<LogRecord>{
                  {LogLevel::Warning,
                   "shortcuts 응답 한도 초과 [10.0.0.9]: 6회 후 10초에 1회 — 보내지 않음"}}));
    // Other addresses keep their own budget; discovery and ping are never held back.
    EXPECT_EQ(send(fetch, "10.0.0.10"), layout);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(send("scan", "10.0.0.9"), Replies{DISCOVERY});
        EXPECT_EQ(send(R"({"type":"ping"})", "10.0.0.9"), Replies{"pong"});
    }
    // One more reply per refill period; the next refusal is logged again.
    clock.t += ReplyBudget::REFILL_SECONDS;
    EXPECT_EQ(send(fetch, "10.0.0.9"), layout);
    EXPECT_EQ(send(fetch, "10.0.0.9"), Replies{});
    EXPECT_EQ(rec.records().size(), 2u);
    // After a quiet minute the whole burst is back.
    clock.t += ReplyBudget::BURST * ReplyBudget::REFILL_SECONDS;
    for (int i = 0; i < ReplyBudget::BURST; ++i) EXPECT_EQ(send(fetch, "10.0.0.9"), layout) << i;
    EXPECT_EQ(send(fetch, "10.0.0.9"), Replies{});
}

TEST(ReplyBudget, ForgedAddressesCannotGrowTheTableOrRefillAnAddressQuickly) {
    FakeClock clock;
    ReplyBudget budget(clock);
    for (int i = 0; i < ReplyBudget::BURST; ++i)
        EXPECT_EQ(budget.take("10.0.0.9"), ReplyBudget::Verdict::Send);
    EXPECT_EQ(budget.take("10.0.0.9"), ReplyBudget::Verdict::Refuse);
    // Fewer new addresses than the table holds: 10.0.0.9 is still remembered as spent.
    for (std::size_t i = 0; i + 1 < ReplyBudget::MAX_ADDRESSES; ++i)
        budget.take("forged-" + std::to_string(i));
    EXPECT_EQ(budget.take("10.0.0.9"), ReplyBudget::Verdict::RefuseAgain);
}

namespace {

// A socket that fails the way Windows does when a reply went to a closed phone port.
class ScriptedSocket final : public DatagramSocket {
  public:
    struct Step {
        StatusCode code;
        std::string bytes;
    };
    explicit ScriptedSocket(std::deque<Step> steps) : steps_(std::move(steps)) {}
    Result<ReceivedDatagram> receive(std::span<std::byte> buffer) override {
        if (steps_.empty()) return Status::closed("[WinError 10038] closed");
        Step s = steps_.front();
        steps_.pop_front();
        if (s.code != StatusCode::Ok) {
            return Status(
                s.code,
                "[WinError 10054] An existing connection was forcibly closed by the remote host");
        }
        std::memcpy(buffer.data(), s.bytes.data(), s.bytes.size());
        return ReceivedDatagram{s.bytes.size(), *Endpoint::parse("10.1.2.3", 5555)};
    }
    Status send_to(std::span<const std::byte> data, const Endpoint& to) override {
        sent.emplace_back(reinterpret_cast<const char*>(data.data()), data.size());
        sent_to.push_back(to);
        if (fail_sends) return Status::failed("[WinError 10040] message too long");
        return Status::done();
    }
    std::vector<std::string> sent;
    std::vector<Endpoint> sent_to;
    bool fail_sends = false;

  private:
    std::deque<Step> steps_;
};

}  // namespace

TEST_F(ServerTest, ReceiveLoopKeepsServingAfterAConnectionResetReport) {
    ScriptedSocket sock({{StatusCode::Ok, "ping"},
                         {StatusCode::Ok, "{\"type\":\"ping\"}"},
                         {RECEIVE_REPORT, ""},
                         {StatusCode::Ok, "scan"}});
    server.run(sock);
    EXPECT_EQ(sock.sent, (std::vector<std::string>{"pong", DISCOVERY}));
    EXPECT_EQ(sock.sent_to.at(0).ip_text(), "10.1.2.3");
    EXPECT_EQ(sock.sent_to.at(0).port, 5555);
    auto records = rec.records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.front(), (LogRecord{LogLevel::Info, "UDP 서버 시작 (포트 3000)"}));
    EXPECT_EQ(records.back(), (LogRecord{LogLevel::Info, "UDP 소켓 종료"}));
}

TEST_F(ServerTest, FailedSendIsLoggedAndTheLoopGoesOn) {
    ScriptedSocket sock({{StatusCode::Ok, "scan"}, {StatusCode::Ok, "scan"}});
    sock.fail_sends = true;
    server.run(sock);
    EXPECT_EQ(sock.sent.size(), 2u);
    auto records = rec.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1],
              (LogRecord{LogLevel::Error,
                         "UDP 처리 오류 [10.1.2.3]: [WinError 10040] message too long"}));
}

// The address and host name in the discovery reply are found out at most once a second, so a
// flood of "scan" opens no probe socket per datagram and a change shows within a second.
TEST(RefreshedText, FindsOutAnewOnlyAfterItsRefreshTimeAndRetriesAfterAFailure) {
    FakeClock clock;
    int probes = 0;
    bool fail = false;
    std::string address = "192.168.0.7";
    RefreshedText text(
        [&] {
            ++probes;
            if (fail) throw std::runtime_error("no socket");
            return address;
        },
        clock, 1.0);
    const struct {
        double at;
        const char* address;
        bool fail;
        const char* expected;  // null: the failure reaches the caller
        int probes;
    } steps[] = {
        {0.0, "192.168.0.7", false, "192.168.0.7", 1}, {0.5, "10.0.0.9", false, "192.168.0.7", 1},
        {0.999, "10.0.0.9", false, "192.168.0.7", 1},  {1.0, "10.0.0.9", false, "10.0.0.9", 2},
        {2.5, "10.0.0.9", true, nullptr, 3},           {2.6, "10.0.0.3", false, "10.0.0.3", 4},
    };
    for (const auto& s : steps) {
        clock.t = 1000.0 + s.at;
        address = s.address;
        fail = s.fail;
        if (s.expected) {
            EXPECT_EQ(text.get(), s.expected) << s.at;
        } else {
            EXPECT_THROW(text.get(), std::runtime_error) << s.at;
        }
        EXPECT_EQ(probes, s.probes) << s.at;
    }
}

namespace {

// Datagrams that arrive in groups: a batch receive takes what is left of the current group, up
// to one per buffer. A datagram written "!text" arrives cut to "text". Every call, and every
// wake-up sent to `worker`, goes into one event list.
class ArrivalSocket final : public DatagramSocket, public Wakeable {
  public:
    explicit ArrivalSocket(std::vector<std::vector<std::string>> groups)
        : groups_(std::move(groups)) {}
    Result<ReceivedDatagram> receive(std::span<std::byte>) override {
        ADD_FAILURE() << "the loop receives in batches";
        return Status::failed("no single receive");
    }
    Result<std::size_t> receive_batch(std::span<const std::span<std::byte>> buffers,
                                      std::span<ReceivedDatagram> got) override {
        while (group_ < groups_.size() && next_ == groups_[group_].size()) {
            ++group_;
            next_ = 0;
        }
        if (group_ == groups_.size()) {
            events.push_back("closed");
            return Status::closed("closed");
        }
        std::size_t count = 0;
        while (count < buffers.size() && next_ < groups_[group_].size()) {
            std::string d = groups_[group_][next_++];
            got[count].truncated = d.starts_with("!");
            if (got[count].truncated) d.erase(0, 1);
            std::memcpy(buffers[count].data(), d.data(), d.size());
            got[count].size = d.size();
            got[count].from = *Endpoint::parse("10.1.2.3", 5555);
            ++count;
        }
        events.push_back("batch " + std::to_string(count));
        return count;
    }
    Status send_to(std::span<const std::byte> data, const Endpoint&) override {
        events.push_back("sent " +
                         std::string(reinterpret_cast<const char*>(data.data()), data.size()));
        return Status::done();
    }
    void wake() noexcept override { events.push_back("wake"); }

    std::vector<std::string> events;

  private:
    std::vector<std::vector<std::string>> groups_;
    std::size_t group_ = 0, next_ = 0;
};

}  // namespace

// The receive loop with a command handler that owes the worker a wake-up for each task, as
// the queue does while its worker sleeps.
struct LoopRig {
    explicit LoopRig(std::vector<std::vector<std::string>> groups) : sock(std::move(groups)) {}
    std::vector<std::string> run() {
        server.run(sock);
        return sock.events;
    }
    RecordingLog rec;
    FakeClock clock;
    PinGuard guard{"012345", clock, rec.log};
    tapmira::testing::MemoryFiles files;
    LayoutStore store{"shortcuts_db.json", files, rec.log, {}};
    ArrivalSocket sock;
    DatagramServer server{
        rec.log,
        guard,
        store,
        HostInfo{[] { return std::string("pc"); }, [] { return std::string("192.168.0.7"); }},
        [this](const Command&) {
            sock.events.push_back("task");
            if (!HeldWakes::hold(sock)) sock.wake();
            return Status::done();
        },
        &clock};
};

// A datagram on its own, and the first four of a batch, wake the worker at once; the wake-up
// the rest of a batch owes goes out at its end, before the loop waits again.
TEST(ReceiveLoop, HoldsTheWorkersWakeUpOnlyToTheEndOfABatch) {
    const std::string move = R"({"type":"move","dx":1,"pin":"012345"})";
    const std::string ping = R"({"type":"ping"})";
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> groups;
        std::vector<std::string> events;
    } cases[] = {
        {"one at a time",
         {{move}, {move}},
         {"batch 1", "task", "wake", "batch 1", "task", "wake", "closed"}},
        {"a clump of four is served as it comes",
         {{move, move, move, move}},
         {"batch 4", "task", "wake", "task", "wake", "task", "wake", "task", "wake", "closed"}},
        {"six at once: the last two wait for the end",
         {std::vector<std::string>(6, move)},
         {"batch 6", "task", "wake", "task", "wake", "task", "wake", "task", "wake", "task", "task",
          "wake", "closed"}},
        {"nothing owed", {{ping, ping}}, {"batch 2", "sent pong", "sent pong", "closed"}},
        {"a datagram that was cut is not read",
         {{ping, "!" + ping, ping}},
         {"batch 3", "sent pong", "sent pong", "closed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoopRig(c.groups).run(), c.events);
    }

    // Twenty at once: a full batch of sixteen, four waking at once and twelve at its end, then
    // the last four; the loop never waits with one held.
    std::vector<std::string> events = LoopRig({std::vector<std::string>(20, move)}).run();
    std::vector<int> tasks_per_wake;
    int tasks = 0;
    for (const auto& e : events) {
        if (e == "task") ++tasks;
        if (e == "wake") tasks_per_wake.push_back(std::exchange(tasks, 0));
        if (e.starts_with("batch") || e == "closed") {
            EXPECT_EQ(tasks, 0) << "waited with a wake-up held";
        }
    }
    EXPECT_EQ(events.front(), "batch 16");
    EXPECT_EQ(tasks_per_wake, (std::vector<int>{1, 1, 1, 1, 12, 1, 1, 1, 1}));
}
