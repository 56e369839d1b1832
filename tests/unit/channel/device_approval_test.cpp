// Letting devices in, seen from the phone's side: requests with the right PIN through the
// receive loop, and what acts.
#include "channel/device_approval.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "approval_fakes.h"
#include "base/log_fold.h"
#include "channel/datagram_server.h"
#include "channel/file_aside.h"
#include "fakes.h"
#include "input/keymap.h"
#include "memory_files.h"

using namespace tapmira;
using namespace tapmira::testing;
using Answer = ApprovalPrompt::Answer;
using Lines = std::vector<std::string>;

namespace {

const Ipv4Interface LO{1, ipv4("127.0.0.1"), 8, true, true};
const Ipv4Interface LAN{2, ipv4("192.0.2.1"), 24, false, true};
const Ipv4Interface CAFE{3, ipv4("198.51.100.1"), 24, false, true};

const std::uint32_t PHONE = ipv4("192.0.2.23");
const std::string PHONE_HW = "02-00-5E-10-00-01";
const std::string OTHER_HW = "02-00-5E-10-00-99";
const std::string FILE_NAME = "allowed_devices.json";

// The request kinds that the PIN guards: a pointer command, a chord, and the two layout
// requests.
enum class Kind { Move, Chord, Fetch, Sync };
const Kind KINDS[] = {Kind::Move, Kind::Chord, Kind::Fetch, Kind::Sync};
const char* name(Kind k) {
    switch (k) {
        case Kind::Move:
            return "move";
        case Kind::Chord:
            return "ctrl+c";
        case Kind::Fetch:
            return "fetch_shortcuts";
        case Kind::Sync:
            return "sync_shortcuts";
    }
    return "";
}

// The receiver around the approval: guard, layouts, interpreter and queue behind the loop.
struct Rig {
    explicit Rig(std::optional<std::string> file = std::nullopt, bool folded = false)
        : server(
              rec.log, guard, store,
              HostInfo{[] { return std::string("PC"); }, [] { return std::string("192.0.2.1"); }},
              [this](const Command& command) {
                  return interpreter.process_shortcut(command, queue);
              },
              &clock) {
        if (folded) {
            std::vector<FoldRule> rules = datagram_fold_rules();
            for (const FoldRule& r : approval_fold_rules()) rules.push_back(r);
            rec.log.set_filter(std::make_unique<LineFolding>(clock, std::move(rules)));
        }
        if (file) files.put(FILE_NAME, *file);
        approval.load();
        server.set_admission([this](std::uint32_t ip) { return approval.admit(ip); });
        server.set_on_pin_accepted([this](std::uint32_t ip) { told.push_back(ipv4_to_text(ip)); });
        rec.clear();
    }

    std::vector<std::string> send(const std::string& datagram, std::uint32_t sender) {
        std::vector<std::string> replies;
        server.handle_datagram(std::as_bytes(std::span(datagram.data(), datagram.size())), sender,
                               [&](std::string_view r) { replies.emplace_back(r); });
        return replies;
    }

    // Whether one request of `kind` with the right PIN acted.
    bool acts(Kind kind, std::uint32_t sender) {
        const std::string type = name(kind);
        switch (kind) {
            case Kind::Move:
            case Kind::Chord: {
                while (queue.try_take()) {
                }
                send(R"({"type":")" + type + R"(","dx":3,"dy":4,"pin":"012345"})", sender);
                bool any = false;
                while (queue.try_take()) any = true;
                return any;
            }
            case Kind::Fetch: {
                auto replies = send(R"({"type":"fetch_shortcuts","pin":"012345"})", sender);
                return !replies.empty();
            }
            case Kind::Sync: {
                const int n = ++syncs;
                send(R"({"type":"sync_shortcuts","pin":"012345","user":)" + std::to_string(n) + "}",
                     sender);
                return store.with_db(
                    [n](const Json& db) { return db.contains("user") && db["user"] == Json(n); });
            }
        }
        return false;
    }

    Lines lines() {
        Lines out;
        for (const auto& r : rec.records()) out.push_back(r.message);
        return out;
    }
    std::string file_text() { return files.get(FILE_NAME).value_or(""); }

    RecordingLog rec;
    FakeClock clock;
    MemoryFiles files;
    FakeNeighbours neighbours;
    std::shared_ptr<InterfaceSnapshot> net = [] {
        auto s = std::make_shared<InterfaceSnapshot>();
        s->interfaces = {LO, LAN, CAFE};
        return s;
    }();
    ScriptedPrompt prompt;
    HeldThreads threads;
    AllowedDevicesFile file{FILE_NAME, files, rec.log,
                            [] { return LocalTime{2026, 12, 20, 9, 5, 7}; }};
    DeviceApproval approval{{rec.log, clock, neighbours, [this] { return net; }, prompt, file,
                             [] { return LocalTime{2026, 12, 20, 9, 5, 7}; }, threads.starter()}};
    PinGuard guard{"012345", clock, rec.log};
    LayoutStore store{"shortcuts_db.json", files, rec.log, {}};
    BoundedDropQueue queue{INPUT_QUEUE_CAPACITY, rec.log};
    Interpreter interpreter{rec.log};
    DatagramServer server;
    Lines told;
    int syncs = 0;
};

// A file that lets the phone in by its hardware address on the LAN.
const std::string PHONE_ALLOWED =
    R"({"devices": [{"hardware_address": ")" + PHONE_HW + R"(", "network": "192.0.2.0/24"}]})";

}  // namespace

TEST(DeviceApproval, ANewDeviceAsksFirstAndActsOnlyAfterYesForEveryKind) {
    {
        for (Kind kind : KINDS) {
            SCOPED_TRACE(name(kind));
            Rig r;
            r.neighbours.set(PHONE, PHONE_HW);
            EXPECT_FALSE(r.acts(kind, PHONE));
            EXPECT_EQ(r.threads.names, Lines{"NewDevice"});
            EXPECT_TRUE(r.approval.box_open());
            // Dropped while the box is open, not kept for after a Yes; no second box.
            EXPECT_FALSE(r.acts(kind, PHONE));
            EXPECT_FALSE(r.acts(Kind::Move, PHONE));
            EXPECT_EQ(r.threads.waiting(), 1u);
            EXPECT_TRUE(r.told.empty());

            r.prompt.answer = Answer::Yes;
            ASSERT_TRUE(r.threads.run_next());
            EXPECT_FALSE(r.approval.box_open());
            EXPECT_EQ(r.prompt.asked, Lines{"192.0.2.23 " + PHONE_HW});
            EXPECT_EQ(r.queue.size(), 0u);
            EXPECT_EQ(r.lines(), (Lines{"새 기기 연결 확인 창: 192.0.2.23 (" + PHONE_HW + ")",
                                        "새 기기 허용: 192.0.2.23 (" + PHONE_HW + ")"}));
            EXPECT_TRUE(r.told.empty());  // the notice follows the first request let in
            EXPECT_TRUE(r.acts(kind, PHONE));
            EXPECT_EQ(r.told, Lines{"192.0.2.23"});
            EXPECT_EQ(r.file_text(),
                      "{\r\n  \"ask_new_devices\": true,\r\n  \"devices\": [\r\n    {\r\n"
                      "      \"hardware_address\": \"02-00-5E-10-00-01\",\r\n"
                      "      \"network\": \"192.0.2.0/24\",\r\n"
                      "      \"last_address\": \"192.0.2.23\",\r\n"
                      "      \"allowed_at\": \"2026-12-20 09:05:07\"\r\n    }\r\n  ]\r\n}");
        }
    }
}

TEST(DeviceApproval, NoOrATimeOutKeepsTheDeviceOutForTheRunAndPacesTheNextBox) {
    struct Case {
        Answer answer;
        std::string line;
    };
    const std::string who = "192.0.2.23 (" + PHONE_HW + ")";
    {
        for (const Case& c : {Case{Answer::No, "새 기기 거부: " + who},
                              Case{Answer::TimedOut, "새 기기 확인 시간 초과 — 거부: " + who}}) {
            SCOPED_TRACE(c.line);
            Rig r;
            r.neighbours.set(PHONE, PHONE_HW);
            EXPECT_FALSE(r.acts(Kind::Move, PHONE));
            r.prompt.answer = c.answer;
            ASSERT_TRUE(r.threads.run_next());
            EXPECT_EQ(r.lines().back(), c.line);
            // Nothing it sends acts, no box asks about it again, and ping still answers.
            r.clock.t += 45;
            for (Kind kind : KINDS) EXPECT_FALSE(r.acts(kind, PHONE)) << name(kind);
            EXPECT_EQ(r.threads.waiting(), 0u);
            EXPECT_EQ(r.send(R"({"type":"ping"})", PHONE), Lines{"pong"});
            EXPECT_TRUE(r.told.empty());
            EXPECT_EQ(r.file_text(), "");  // nothing to remember: the refusal is for this run

            // The next newcomer: no box within 30 s of the refusal, one after.
            Rig s;
            s.neighbours.set(PHONE, PHONE_HW);
            s.acts(Kind::Move, PHONE);
            s.prompt.answer = c.answer;
            s.threads.run_next();
            s.clock.t += BOX_INTERVAL_AFTER_REFUSAL - 0.5;
            EXPECT_FALSE(s.acts(Kind::Fetch, ipv4("192.0.2.50")));
            EXPECT_EQ(s.threads.waiting(), 0u);
            EXPECT_EQ(s.lines().back(),
                      "새 기기 확인 창은 거부 뒤 30초에 한 번 — 새 기기 요청 무시: 192.0.2.50");
            s.clock.t += 0.5;
            EXPECT_FALSE(s.acts(Kind::Fetch, ipv4("192.0.2.50")));
            EXPECT_EQ(s.threads.waiting(), 1u);
            s.prompt.answer = Answer::Yes;
            s.threads.run_next();
            EXPECT_TRUE(s.acts(Kind::Fetch, ipv4("192.0.2.50")));
        }
    }
}

TEST(DeviceApproval, AFloodOfNewcomersOpensOneBoxIsFoldedInTheLogAndAllowedPhonesGoOn) {
    {
        Rig r(PHONE_ALLOWED, /*folded=*/true);
        r.neighbours.set(PHONE, PHONE_HW);
        const std::uint32_t first = ipv4("192.0.2.50");
        EXPECT_FALSE(r.acts(Kind::Move, first));
        int allowed_acted = 0;
        for (int i = 0; i < 1000; ++i) {
            // Forged sources off every network of the PC: each one a newcomer by its address.
            const std::uint32_t forged = ipv4("10.200.0.0") + static_cast<std::uint32_t>(i);
            EXPECT_FALSE(r.acts(i % 2 ? Kind::Move : Kind::Fetch, forged));
            EXPECT_FALSE(r.acts(Kind::Move, first));  // the asking device's own: no line at all
            if (i % 100 == 0) allowed_acted += r.acts(Kind::Move, PHONE);
        }
        EXPECT_EQ(allowed_acted, 10);
        EXPECT_EQ(r.threads.names, Lines{"NewDevice"});
        EXPECT_EQ(r.lines(),
                  Lines{"새 기기 확인 중(192.0.2.50) — 다른 새 기기 요청 무시: 10.200.0.0"});
        r.rec.log.flush_filter();
        EXPECT_EQ(r.lines().back(), "새 기기 요청 무시 [192.0.2.50]: 60초 동안 같은 줄 999개 생략");
        // The neighbour table is read for the allowed phone's checks, never once per newcomer.
        EXPECT_LT(r.neighbours.reads, 30);
        r.prompt.answer = Answer::No;
        r.threads.run_next();
        EXPECT_EQ(r.prompt.asked, Lines{"192.0.2.50"});
    }
}

TEST(DeviceApproval, WhatMakesTheSameDeviceTheSame) {
    struct Case {
        std::string what;
        std::function<void(Rig&)> then;  // after the phone at .23 was let in by its hardware
        std::uint32_t sender;
        bool acts;
    };
    const std::vector<Case> cases = {
        {"a new address from the router, same hardware",
         [](Rig& r) { r.neighbours.set(ipv4("192.0.2.24"), PHONE_HW); }, ipv4("192.0.2.24"), true},
        {"a new address the PC has not heard of yet: the network is asked",
         [](Rig& r) { r.neighbours.answers[ipv4("192.0.2.24")] = hw(PHONE_HW); },
         ipv4("192.0.2.24"), true},
        {"another device on the old address",
         [](Rig& r) {
             r.clock.t += APPROVAL_RECHECK;
             r.neighbours.set(PHONE, OTHER_HW);
         },
         PHONE, false},
        {"another device on the old address, the table read a moment before it came",
         [](Rig& r) {
             r.clock.t += 0.5;
             r.acts(Kind::Move, ipv4("192.0.2.70"));  // a newcomer: the table is read now
             r.prompt.answer = Answer::Yes;
             r.threads.run_next();
             r.prompt.asked.clear();
             r.neighbours.set(PHONE, OTHER_HW);
             r.clock.t += APPROVAL_RECHECK - 0.5;
         },
         PHONE, false},
        {"the same hardware on another network",
         [](Rig& r) { r.neighbours.set(ipv4("198.51.100.23"), PHONE_HW, 3); },
         ipv4("198.51.100.23"), false},
        {"its entry gone from the table while it keeps sending",
         [](Rig& r) {
             r.clock.t += APPROVAL_IDLE - 1;
             r.neighbours.remove(PHONE);
         },
         PHONE, true},
        {"its entry gone after a long silence, and nothing answers",
         [](Rig& r) {
             r.clock.t += APPROVAL_IDLE + 1;
             r.neighbours.remove(PHONE);
         },
         PHONE, false},
        {"a sender on this PC", [](Rig&) {}, ipv4("127.0.0.1"), false},
        {"a sender off every network", [](Rig&) {}, ipv4("203.0.113.5"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(PHONE_ALLOWED);
        r.neighbours.set(PHONE, PHONE_HW);
        ASSERT_TRUE(r.acts(Kind::Move, PHONE));
        c.then(r);
        bool acted = r.acts(Kind::Move, c.sender);
        if (!acted && r.threads.waiting()) {
            // The check before the box: a device known after all is let in without one.
            r.prompt.answer = Answer::No;
            r.threads.run_next();
            acted = r.prompt.asked.empty() && r.acts(Kind::Move, c.sender);
        }
        EXPECT_EQ(acted, c.acts);
        EXPECT_EQ(r.prompt.asked.empty(), c.acts);
    }
}

TEST(DeviceApproval, WithoutANeighbourTableTheAddressAloneCounts) {
    Rig r;
    r.neighbours.fails = true;  // as under Wine without a table, or a failing query
    const std::uint32_t home = ipv4("127.0.0.1");
    for (std::uint32_t sender : {PHONE, home}) {
        EXPECT_FALSE(r.acts(Kind::Move, sender));
        r.prompt.answer = Answer::Yes;
        r.threads.run_next();
        EXPECT_TRUE(r.acts(Kind::Move, sender));
    }
    // Each asked about by its address alone, and remembered so.
    EXPECT_EQ(r.prompt.asked, (Lines{"192.0.2.23", "127.0.0.1"}));
    EXPECT_NE(r.file_text().find("\"address\": \"127.0.0.1\""), std::string::npos);
    EXPECT_FALSE(r.acts(Kind::Move, ipv4("192.0.2.24")));
    EXPECT_EQ(r.threads.waiting(), 1u);
}

TEST(DeviceApproval, ADamagedFileIsSetAsideAndLetsNobodyIn) {
    // Each with the reason its warning gives.
    const std::vector<std::pair<std::string, std::string>> damaged = {
        {"\xEF\xBB\xBF{\"devices\": []}", "byte-order mark"},
        {"{\"devices\": [", "unexpected end of input at offset 13"},
        {"[]", "the document is not an object but array"},
        {R"({"ask_new_devices": "no"})", "\"ask_new_devices\" is not true or false"},
        {R"({"ask_new_devices": false, "devices": {}})", "\"devices\" is not a list"},
        {R"({"ask_new_devices": false, "devices": [{"network": "192.0.2.0/24"}]})",
         "devices[0]: \"hardware_address\" is not a text"},
        {R"({"devices": [{"hardware_address": "02-00-5E-10-00", "network": "192.0.2.0/33"}]})",
         "devices[0]: no prefix length: 192.0.2.0/33"},
        {R"({"devices": [{"hardware_address": "02-00:5E-10-00-01", "network": "192.0.2.0/24"}]})",
         "devices[0]: no hardware address: 02-00:5E-10-00-01"},
        {R"({"devices": [{"hardware_address": "02-00-5E-10-00-01", "network": "192.0.2.0/24",
                         "address": "192.0.2.23"}]})",
         "devices[0] needs either \"hardware_address\" with \"network\", or \"address\""},
        {R"({"devices": [{"address": "192.0.2.256"}]})",
         "devices[0]: no IPv4 address: 192.0.2.256"},
        {R"({"ask_new_devices": false, "devices": [{"address": "192.0.2.23"}, 5]})",
         "devices[1] is not an object"},
    };
    for (const auto& [text, reason] : damaged) {
        SCOPED_TRACE(text);
        RecordingLog rec;
        MemoryFiles files;
        files.put(FILE_NAME, text);
        AllowedDevicesFile file{FILE_NAME, files, rec.log, {}};
        EXPECT_TRUE(file.load().devices.empty());
        ASSERT_FALSE(rec.records().empty());
        EXPECT_EQ(rec.records()[0],
                  (LogRecord{LogLevel::Warning,
                             "허용한 기기 파일을 읽을 수 없음 — 허용한 기기 없음, 새 기기는 모두 "
                             "확인: " +
                                 reason}));

        Rig r(text);
        EXPECT_TRUE(r.approval.asks());
        EXPECT_EQ(r.approval.allowed_count(), 0u);
        EXPECT_EQ(r.files.get(FILE_NAME), std::nullopt);
        EXPECT_EQ(r.files.get("allowed_devices.unreadable-20261220-090507.json"), text);
        r.neighbours.set(PHONE, PHONE_HW);
        EXPECT_FALSE(r.acts(Kind::Move, PHONE));
        EXPECT_EQ(r.threads.waiting(), 1u);
        // A Yes later writes a file of its own; the damaged one stays as it was.
        r.prompt.answer = Answer::Yes;
        r.threads.run_next();
        EXPECT_TRUE(r.acts(Kind::Move, PHONE));
        EXPECT_EQ(r.files.get("allowed_devices.unreadable-20261220-090507.json"), text);
        EXPECT_NE(r.file_text().find(PHONE_HW), std::string::npos);
    }
    // The lines say so, once, at the load.
    RecordingLog rec;
    MemoryFiles files;
    files.put(FILE_NAME, "{oops");
    AllowedDevicesFile file{FILE_NAME, files, rec.log,
                            [] { return LocalTime{2026, 1, 2, 3, 4, 5}; }};
    EXPECT_TRUE(file.load().devices.empty());
    const auto records = rec.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, LogLevel::Warning);
    EXPECT_TRUE(records[0].message.starts_with(
        "허용한 기기 파일을 읽을 수 없음 — 허용한 기기 없음, 새 기기는 모두 확인: "));
    EXPECT_EQ(records[1], (LogRecord{LogLevel::Warning,
                                     "읽을 수 없는 허용한 기기 파일을 옮겨 둠: "
                                     "allowed_devices.unreadable-20260102-030405.json"}));
}

TEST(DeviceApproval, ADamagedFileWithNoFreeNameAsideStaysAndIsNeverWrittenOver) {
    RecordingLog rec;
    MemoryFiles files;
    const LocalTime when{2026, 1, 2, 3, 4, 5};
    files.put(FILE_NAME, "{oops");
    for (int attempt = 1; attempt <= 100; ++attempt)
        files.put(unreadable_aside_path(FILE_NAME, when, attempt), "taken");
    AllowedDevicesFile file{FILE_NAME, files, rec.log, [when] { return when; }};
    EXPECT_TRUE(file.load().devices.empty());
    const auto records = rec.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], (LogRecord{LogLevel::Error,
                                     "허용한 기기 파일을 옮기지 못함: cannot move the unreadable "
                                     "file aside: every name is taken"}));
    rec.clear();
    EXPECT_FALSE(file.save({}));
    EXPECT_EQ(rec.records(),
              (std::vector<LogRecord>{{LogLevel::Error,
                                       "허용한 기기 저장 실패: cannot move the "
                                       "unreadable file aside: every name is taken"}}));
    EXPECT_EQ(files.get(FILE_NAME), "{oops");
}

TEST(DeviceApproval, APresetFileIsReadAsAnAdministratorWritesIt) {
    // Off: every device with the PIN acts at once, and is announced.
    Rig off(R"({"ask_new_devices": false})");
    EXPECT_FALSE(off.approval.asks());
    EXPECT_TRUE(off.acts(Kind::Fetch, PHONE));
    EXPECT_EQ(off.told, Lines{"192.0.2.23"});
    EXPECT_EQ(off.threads.waiting(), 0u);

    // A device by its hardware address in the other common spelling, one by its address, and
    // members the receiver does not know, which it leaves be.
    Rig on(R"({"devices": [{"hardware_address": "02:00:5e:10:00:01",
                                  "network": "192.0.2.77/24", "note": "kim's phone"},
                                 {"address": "127.0.0.1"}], "comment": 1})");
    on.neighbours.set(PHONE, PHONE_HW);
    EXPECT_TRUE(on.approval.asks());
    EXPECT_EQ(on.approval.allowed_count(), 2u);
    EXPECT_TRUE(on.acts(Kind::Move, PHONE));
    EXPECT_TRUE(on.acts(Kind::Move, ipv4("127.0.0.1")));
    EXPECT_EQ(on.threads.waiting(), 0u);
    EXPECT_EQ(on.lines(), Lines{});
}

TEST(DeviceApproval, TheSettingAndForgettingAreSavedAndTakeEffectAtOnce) {
    Rig r(PHONE_ALLOWED);
    r.neighbours.set(PHONE, PHONE_HW);
    ASSERT_TRUE(r.acts(Kind::Move, PHONE));
    // A refused one too, to see that forgetting asks about it again.
    const std::uint32_t refused = ipv4("192.0.2.60");
    EXPECT_FALSE(r.acts(Kind::Move, refused));
    r.prompt.answer = Answer::No;
    r.threads.run_next();

    r.approval.set_asks(false);
    EXPECT_TRUE(r.acts(Kind::Move, refused));
    EXPECT_NE(r.file_text().find("\"ask_new_devices\": false"), std::string::npos);
    r.approval.set_asks(true);
    EXPECT_FALSE(r.acts(Kind::Move, refused));
    EXPECT_EQ(r.threads.waiting(), 0u);

    r.clock.t += BOX_INTERVAL_AFTER_REFUSAL;
    EXPECT_EQ(r.approval.forget_all(), 1u);
    EXPECT_EQ(r.file_text(), "{\r\n  \"ask_new_devices\": true,\r\n  \"devices\": []\r\n}");
    EXPECT_FALSE(r.acts(Kind::Move, PHONE));  // asked again, at once
    EXPECT_EQ(r.threads.waiting(), 1u);
    r.threads.run_next();
    r.clock.t += BOX_INTERVAL_AFTER_REFUSAL;
    EXPECT_FALSE(r.acts(Kind::Move, refused));
    EXPECT_EQ(r.threads.waiting(), 1u);
}
