// The real socket wrapper, receive loop and App on 127.0.0.1 with ports of the system's choosing.
#include <gtest/gtest.h>

#include <condition_variable>
#include <optional>
#include <thread>

#include "app/app.h"
#include "channel/datagram_server.h"
#include "fakes.h"
#include "memory_files.h"
#include "shell_fakes.h"

using namespace tapmira;
using tapmira::testing::FakeClock;
using tapmira::testing::FakeDialogs;
using tapmira::testing::LogRecord;
using tapmira::testing::MemoryFiles;
using tapmira::testing::RecordingLog;

namespace {

const bool NET_READY = net_startup().ok();

UdpSocket open_bound(const std::string& ip = "127.0.0.1", std::uint16_t port = 0) {
    UdpSocket s;
    Status made = s.open();
    EXPECT_TRUE(made.ok()) << made.text();
    Status bound = s.bind(ip, port);
    EXPECT_TRUE(bound.ok()) << bound.text();
    return s;
}

std::uint16_t port_of(const UdpSocket& s) {
    Result<Endpoint> local = s.local_endpoint();
    EXPECT_TRUE(local) << local.text();
    return local ? local->port : 0;
}

std::string ask(UdpSocket& client, std::uint16_t port, std::string_view payload) {
    client.set_receive_timeout_ms(2000);
    Status sent = client.send_to(std::as_bytes(std::span(payload.data(), payload.size())),
                                 Endpoint{0x7F000001, port});
    EXPECT_TRUE(sent.ok()) << sent.text();
    std::vector<std::byte> buf(65535);
    Result<ReceivedDatagram> got = client.receive(buf);
    if (!got) return "<none>";
    return std::string(reinterpret_cast<const char*>(buf.data()), got->size);
}

struct Rig {
    RecordingLog rec;
    FakeClock clock;
    PinGuard guard{"654321", clock, rec.log};
    MemoryFiles files;
    LayoutStore store{"shortcuts_db.json", files, rec.log, {}};
    DatagramServer server{
        rec.log, guard, store,
        HostInfo{[] { return std::string("PC"); }, [] { return std::string("10.9.8.7"); }},
        [](const Command&) { return Status::done(); }};
};

class FakeLoop final : public MainLoop {
  public:
    void run(std::function<void()> on_close, std::function<void()>) override {
        std::unique_lock lock(m);
        close = std::move(on_close);
        running = true;
        cv.notify_all();
        cv.wait(lock, [this] { return stopped; });
    }
    void stop() override {
        std::lock_guard lock(m);
        stopped = true;
        cv.notify_all();
    }
    void post(std::function<void()> work) override { work(); }
    void post_after(std::chrono::milliseconds, std::function<void()> work) override { work(); }
    void wait_running() {
        std::unique_lock lock(m);
        cv.wait(lock, [this] { return running; });
    }
    std::mutex m;
    std::condition_variable cv;
    std::function<void()> close;
    bool running = false, stopped = false;
};

}  // namespace

TEST(Loopback, RepliesGoBackToTheSenderAndCloseEndsTheLoop) {
    Rig rig;
    UdpSocket rx = open_bound();
    std::uint16_t port = port_of(rx);
    std::thread loop([&] { rig.server.run(rx); });
    UdpSocket phone = open_bound();
    EXPECT_EQ(ask(phone, port, "Scan\n"), "device_info:PC|10.9.8.7|win|654321|1.0.18");
    EXPECT_EQ(ask(phone, port, R"({"type":"ping"})"), "pong");
    EXPECT_EQ(ask(phone, port, R"({"type":"move"})"), R"({"error":"invalid_pin"})");
    // Exit closes the socket from another thread: the blocked receive fails and the loop ends.
    rx.close();
    loop.join();
    auto records = rig.rec.records();
    EXPECT_EQ(records.back(), (LogRecord{LogLevel::Info, "UDP 소켓 종료"}));
}

TEST(Loopback, LargestDatagramIsReceivedWhole) {
    Rig rig;
    UdpSocket rx = open_bound();
    std::uint16_t port = port_of(rx);
    std::thread loop([&] { rig.server.run(rx); });
    UdpSocket phone = open_bound();
    // 65,507 bytes: the most one IPv4 datagram carries. Trailing blanks are trimmed.
    std::string big = R"({"type":"ping"})" + std::string(65507 - 15, ' ');
    EXPECT_EQ(ask(phone, port, big), "pong");
    rx.close();
    loop.join();
}

// receive_now never waits: nothing there reads as nothing received yet, then each datagram
// already there comes whole and in order, with its sender, and nothing again once they are
// taken.
TEST(Loopback, ReceiveNowTakesWhatIsThereAndNeverWaits) {
    UdpSocket rx = open_bound();
    UdpSocket phone = open_bound();
    std::vector<std::byte> buf(65535);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.receive_now(buf).code(), NOTHING_RECEIVED_YET);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    for (std::string_view d : {"first", "second"}) {
        Status sent = phone.send_to(std::as_bytes(std::span(d.data(), d.size())),
                                    Endpoint{0x7F000001, port_of(rx)});
        ASSERT_TRUE(sent.ok()) << sent.text();
    }
    // Loopback delivers at once, but give the stack a moment before asking without waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (std::string_view d : {"first", "second"}) {
        Result<ReceivedDatagram> got = rx.receive_now(buf);
        ASSERT_TRUE(got) << got.text();
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buf.data()), got->size), d);
        EXPECT_EQ(got->from.port, port_of(phone));
    }
    EXPECT_EQ(rx.receive_now(buf).code(), NOTHING_RECEIVED_YET);
}

// A batch receive takes what is already there, each datagram whole and in order with its
// sender, at most one per buffer; one too long for its buffer comes marked as cut. Where the
// system has no batch receive (Windows), each call takes one.
TEST(Loopback, ReceiveBatchTakesWhatIsThereInOrderAndMarksADatagramThatWasCut) {
    UdpSocket rx = open_bound();
    UdpSocket phone = open_bound();
    const std::string longer(100, 'x');
    const std::vector<std::string> sent = {"first", "second", "third", longer, "fifth"};
    for (const std::string& d : sent) {
        Status done = phone.send_to(std::as_bytes(std::span(d.data(), d.size())),
                                    Endpoint{0x7F000001, port_of(rx)});
        ASSERT_TRUE(done.ok()) << done.text();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::byte> storage(4 * 16);
    std::vector<std::span<std::byte>> buffers;
    for (int i = 0; i < 4; ++i) buffers.emplace_back(storage.data() + 16 * i, 16);
    std::vector<ReceivedDatagram> got(4);
    std::vector<std::string> texts;
    std::vector<bool> cut;
    int calls = 0;
    while (texts.size() < sent.size() && calls < 10) {
        Result<std::size_t> received = rx.receive_batch(buffers, got);
        ASSERT_TRUE(received) << received.text();
        const std::size_t count = *received;
        ++calls;
        ASSERT_GE(count, 1u);
        for (std::size_t i = 0; i < count; ++i) {
            texts.emplace_back(reinterpret_cast<const char*>(buffers[i].data()), got[i].size);
            cut.push_back(got[i].truncated);
            EXPECT_EQ(got[i].from.port, port_of(phone));
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", "third", longer.substr(0, 16),
                                               "fifth"}));
    EXPECT_EQ(cut, (std::vector<bool>{false, false, false, true, false}));
#ifdef _WIN32
    EXPECT_EQ(calls, 5);
#else
    EXPECT_EQ(calls, 2);  // four buffers, then the fifth
#endif
    // A receive that waits fails once another thread closes the socket.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        rx.close();
    });
    Result<std::size_t> after_close = rx.receive_batch(buffers, got);
    EXPECT_FALSE(after_close);
    EXPECT_NE(after_close.code(), RECEIVE_REPORT);
    closer.join();
}

TEST(Loopback, AppShowsTheBindFailureBoxAndReturns) {
    Rig rig;
    UdpSocket holder = open_bound("0.0.0.0");
    FakeDialogs dialogs;
    FakeLoop loop;
    App app(rig.rec.log, dialogs, loop, rig.server, port_of(holder));
    EXPECT_EQ(app.open_and_bind(), 0);  // a taken port ends like an orderly stop
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Tapmira 오류");
    EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Error);
    auto records = rig.rec.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Critical);
    const std::string error = records[0].message.substr(std::string("포트 바인딩 실패: ").size());
    EXPECT_EQ(records[0].message, "포트 바인딩 실패: " + error);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(dialogs.shown[0].text, "포트 " + std::to_string(port_of(holder)) + " 바인딩 실패:\n" +
                                         error + "\n\n이미 실행 중이거나 방화벽을 확인하세요.");
    EXPECT_FALSE(loop.running);
    EXPECT_TRUE(app.wait_for_server(std::chrono::milliseconds(0)));  // none was started
}

TEST(Loopback, ExitClosesTheSocketAndEndsTheReceiveLoop) {
    Rig rig;
    UdpSocket probe = open_bound();
    std::uint16_t port = port_of(probe);
    probe.close();
    FakeDialogs dialogs;
    FakeLoop loop;
    App app(rig.rec.log, dialogs, loop, rig.server, port);
    ASSERT_EQ(app.open_and_bind(), std::nullopt);
    app.start_server();
    UdpSocket phone = open_bound();
    EXPECT_EQ(ask(phone, port, "scan"), "device_info:PC|10.9.8.7|win|654321|1.0.18");
    std::thread main([&] { loop.run([] {}, [] {}); });
    loop.wait_running();
    app.on_exit();  // the tray's Exit
    main.join();    // the loop stopped
    EXPECT_TRUE(app.wait_for_server(std::chrono::seconds(2)));
    std::vector<std::string> messages;
    for (auto& r : rig.rec.records()) messages.push_back(r.message);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(messages.end() - 2, messages.end()),
              (std::vector<std::string>{"서버 종료 요청", "UDP 소켓 종료"}));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(ask(phone, port, "scan"), "<none>");
}
