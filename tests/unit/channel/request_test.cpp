// The typed request: what the one reader makes of every kind and shape of datagram, and what
// the receiver then answers, logs and queues for it.
#include "channel/request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "channel/datagram_server.h"
#include "fakes.h"
#include "file_fakes.h"
#include "input/keymap.h"

// Under AddressSanitizer its own operator new stays in place and the allocation test is skipped.
#include "heap_count.h"

using namespace tapmira;
using tapmira::testing::FakeClock;
using tapmira::testing::LogRecord;
using tapmira::testing::RecordingLog;

namespace tapmira::testing {
void PrintTo(const LogRecord& r, std::ostream* os) {
    *os << static_cast<int>(r.level) << " " << r.message;
}
}  // namespace tapmira::testing

namespace {

using Replies = std::vector<std::string>;
using Tasks = std::vector<InputTask>;
using Lines = std::vector<LogRecord>;
using What = cmd::Paste::What;

const std::string BAD_PIN{INVALID_PIN_REPLY};
const std::string DISCOVERY = "device_info:PC|192.168.0.7|win|012345|1.0.18";

// The receiver as the program wires it, with the bare interpreter behind it (no desktop:
// the special actions' commands only write their line).
struct Road {
    struct Outcome {
        Replies replies;
        Lines lines;
        Tasks tasks;
    };

    Outcome send(std::string_view bytes, std::uint32_t sender) {
        Outcome out;
        rec.clear();
        server.handle_datagram(std::as_bytes(std::span(bytes.data(), bytes.size())), sender,
                               [&](std::string_view r) { out.replies.emplace_back(r); });
        while (server.command_threads_alive() > 0) std::this_thread::yield();
        out.lines = rec.records();
        while (auto task = queue.try_take()) out.tasks.push_back(std::move(*task));
        return out;
    }

    RecordingLog rec;
    FakeClock clock;
    PinGuard guard{"012345", clock, rec.log};
    tapmira::testing::MemoryFiles files;
    LayoutStore store{"shortcuts_db.json", files, rec.log, {}};
    BoundedDropQueue queue{INPUT_QUEUE_CAPACITY, rec.log};
    Interpreter interpreter{rec.log};
    DatagramServer server{
        rec.log,
        guard,
        store,
        HostInfo{[] { return std::string("PC"); }, [] { return std::string("192.168.0.7"); }},
        [this](const Command& command) { return interpreter.process_shortcut(command, queue); },
        &clock};
};

std::string datagram(std::string_view type, std::string_view rest = R"("pin":"012345")") {
    return "{\"type\":\"" + std::string(type) + "\"," + std::string(rest) + "}";
}

LogRecord warning(std::string m) { return {LogLevel::Warning, std::move(m)}; }
LogRecord error(std::string m) { return {LogLevel::Error, std::move(m)}; }
LogRecord debug(std::string m) { return {LogLevel::Debug, std::move(m)}; }
LogRecord pin_failed(const std::string& ip) {
    return warning("PIN 실패 [" + ip + "] 최근 1회 (30초 창)");
}
LogRecord refused(const std::string& type, const std::string& reason) {
    return error("handle_command 오류 [" + type + "]: " + reason);
}

// A key of the table, looked up at run time.
Key tk(std::string_view name) { return table_key(name).value(); }

Request::Kind command(Command c) { return Request::Kind(std::move(c)); }
// A sync that carries none of the four layouts.
Request::Kind no_layouts() { return request::SyncShortcuts{}; }

cmd::Chord chord(std::initializer_list<std::string_view> names) {
    cmd::Chord c;
    for (std::string_view n : names) c.keys.push_back(key_from_name(n).value());
    return c;
}

// One row: a datagram, what the reader makes of it (nothing: refused as JSON), and what the
// receiver answers, logs and queues for it. `{ip}` in a line stands for the row's sender.
struct Row {
    std::string datagram;
    std::optional<Request::Kind> read;
    Replies replies;
    Lines lines;
    Tasks tasks;
};

}  // namespace

TEST(TypedRequest, EveryCommandKindAndShape) {
    const std::vector<Row> rows = {
        // Moves with every reading of a number field.
        {datagram("move", R"("dx":5,"dy":-3,"pin":"012345")"),
         command(cmd::Move{5, -3}),
         {},
         {},
         {InputTask::move(5, -3)}},
        {datagram("move", R"("dx":2.9,"dy":-2.9,"pin":"012345")"),
         command(cmd::Move{2, -2}),
         {},
         {},
         {InputTask::move(2, -2)}},
        {datagram("move", R"("dx":" 7 ","dy":"-4","pin":"012345")"),
         command(cmd::Move{7, -4}),
         {},
         {},
         {InputTask::move(7, -4)}},
        {datagram("move", R"("dx":true,"dy":false,"pin":"012345")"),
         command(cmd::Move{1, 0}),
         {},
         {},
         {InputTask::move(1, 0)}},
        {datagram("move", R"("dx":0,"dy":0,"pin":"012345")"), command(cmd::Move{0, 0}), {}, {}, {}},
        {datagram("move"), command(cmd::Move{0, 0}), {}, {}, {}},
        {datagram("move", R"("dx":-0,"dy":1e2,"pin":"012345")"),
         command(cmd::Move{0, 100}),
         {},
         {},
         {InputTask::move(0, 100)}},
        {datagram("move", R"("dx":-9223372036854775808,"dy":9223372036854775807,"pin":"012345")"),
         command(cmd::Move{INT64_MIN, INT64_MAX}),
         {},
         {},
         {InputTask::move(INT64_MIN, INT64_MAX)}},
        // Names given twice count with their later value, the PIN's too.
        {datagram("move", R"("dx":1,"dx":2,"dy":1,"pin":"000000","pin":"012345")"),
         command(cmd::Move{2, 1}),
         {},
         {},
         {InputTask::move(2, 1)}},
        {R"(  {"pin" : "012345" , "dy":1, "type" : "move" , "dx":1, "note":"a\nb\u00e9", "n":null}  )",
         command(cmd::Move{1, 1}),
         {},
         {},
         {InputTask::move(1, 1)}},
        // Escapes anywhere, names included, and nested members nobody reads.
        {R"({"ty\u0070e":"mo\u0076e","d\u0078":"1\u0030","dy":1,"pin":"01234\u0035","x":[1,{"a":2}]})",
         command(cmd::Move{10, 1}),
         {},
         {},
         {InputTask::move(10, 1)}},
        // The command's word is lowercased and trimmed.
        {datagram("MOVE", R"("dx":1,"dy":1,"pin":"012345")"),
         command(cmd::Move{1, 1}),
         {},
         {},
         {InputTask::move(1, 1)}},
        {datagram(" move\\t", R"("dx":1,"dy":1,"pin":"012345")"),
         command(cmd::Move{1, 1}),
         {},
         {},
         {InputTask::move(1, 1)}},
        // Scrolls read "dy" only.
        {datagram("scroll", R"("dy":2,"pin":"012345")"),
         command(cmd::Scroll{2}),
         {},
         {},
         {InputTask::scroll(6)}},
        {datagram("scroll", R"("dy":-150.7,"dx":"x","pin":"012345")"),
         command(cmd::Scroll{-150}),
         {},
         {},
         {InputTask::scroll(-450)}},
        {datagram("scroll"), command(cmd::Scroll{0}), {}, {}, {}},
        {datagram("click", R"("dx":null,"pin":"012345")"),
         command(cmd::Click{}),
         {},
         {},
         {InputTask::click()}},
        {datagram("right_click"), command(cmd::RightClick{}), {}, {}, {InputTask::right_click()}},
        // Fields without a whole-number reading: the interpreter's failure, with the type as sent.
        {datagram("move", R"("dx":null,"dy":1,"pin":"012345")"),
         command(cmd::Refused{"'dx' is not a whole number: null"}),
         {},
         {refused("move", "'dx' is not a whole number: null")},
         {}},
        {datagram("Move", R"("dx":"abc","dy":null,"pin":"012345")"),
         command(cmd::Refused{"'dx' is not a whole number: \"abc\""}),
         {},
         {refused("Move", "'dx' is not a whole number: \"abc\"")},
         {}},
        {datagram("move", R"("dx":1e300,"pin":"012345")"),
         command(cmd::Refused{"'dx' is not a whole number: 1e+300"}),
         {},
         {refused("move", "'dx' is not a whole number: 1e+300")},
         {}},
        {datagram("move", R"("dx":9223372036854775808,"pin":"012345")"),
         command(cmd::Refused{"'dx' is not a whole number: 9223372036854775808"}),
         {},
         {refused("move", "'dx' is not a whole number: 9223372036854775808")},
         {}},
        {datagram("move", R"("dy":[1,{"a":2,"a":"é"}],"pin":"012345")"),
         command(cmd::Refused{R"('dy' is not a whole number: [1, {"a": "\u00e9"}])"}),
         {},
         {refused("move", R"('dy' is not a whole number: [1, {"a": "\u00e9"}])")},
         {}},
        {datagram("scroll", R"("dy":")" + std::string(70, 'x') + R"(","pin":"012345")"),
         command(cmd::Refused{"'dy' is not a whole number: \"" + std::string(56, 'x') + "..."}),
         {},
         {refused("scroll", "'dy' is not a whole number: \"" + std::string(56, 'x') + "...")},
         {}},
        // Keys, chords, and the commands other units serve.
        {datagram("vol_up"),
         command(cmd::Press{tk("volumeup")}),
         {},
         {},
         {InputTask::press(tk("volumeup"))}},
        {datagram("return"),
         command(cmd::Press{tk("enter")}),
         {},
         {},
         {InputTask::press(tk("enter"))}},
        {datagram("F13"), command(cmd::Press{tk("f13")}), {}, {}, {InputTask::press(tk("f13"))}},
        {R"({"type":5,"pin":"012345"})",
         command(cmd::Press{tk("5")}),
         {},
         {},
         {InputTask::press(tk("5"))}},
        {datagram("prev_tab"),
         command(chord({"ctrl", "shift", "tab"})),
         {},
         {},
         {InputTask::hotkey({"ctrl", "shift", "tab"})}},
        {datagram("Ctrl + Opt+é"),
         command(chord({"ctrl", "alt", "é"})),
         {},
         {},
         {InputTask::hotkey({"ctrl", "alt", "é"})}},
        {datagram("a+" + std::string("b+b+b+b+b+b+b+b+b+b+b+b+b+b+b+b")),
         command(cmd::ChordTooLong{17}),
         {},
         {warning("조합키가 너무 많음: 17개 (최대 16개) — 무시")},
         {}},
        {datagram(" + + "), command(cmd::Nothing{}), {}, {}, {}},
        {datagram("browser_safari"), command(cmd::Nothing{}), {}, {}, {}},
        {datagram("text", R"("text":"hi","pin":"012345")"),
         command(cmd::Paste{What::Text, "hi"}),
         {},
         {debug("처리되지 않은 명령: text")},
         {}},
        {datagram("click", R"("pin":"012345","type":"text","text":[1])"),
         command(cmd::Paste{What::NoText, ""}),
         {},
         {debug("처리되지 않은 명령: text")},
         {}},
        {datagram("text", R"("text":-1.50,"pin":"012345")"),
         command(cmd::Paste{What::Text, "-1.5"}),
         {},
         {debug("처리되지 않은 명령: text")},
         {}},
        {datagram("Next_Video"),
         command(cmd::PlayerAware{PlayerCommand::NextVideo}),
         {},
         {debug("처리되지 않은 명령: next_video")},
         {}},
        {datagram("play_pause"),
         command(cmd::PlayPause{}),
         {},
         {debug("처리되지 않은 명령: play_pause")},
         {}},
        {datagram("terminal"),
         command(cmd::Open{Launch::CommandPrompt, "terminal"}),
         {},
         {debug("처리되지 않은 명령: terminal")},
         {}},
        {datagram("win+prtsc"),
         command(cmd::Screenshot{"win+prtsc"}),
         {},
         {debug("처리되지 않은 명령: win+prtsc")},
         {}},
        {datagram("restart"),
         command(cmd::Power{PowerAction::Restart}),
         {},
         {warning("shutdown/restart 콜백 없음 — 무시됨")},
         {}},
        {R"({"type":null,"pin":"012345"})",
         command(cmd::Unhandled{"none"}),
         {},
         {debug("처리되지 않은 명령: none")},
         {}},
        {R"({"type":1.50,"pin":"012345"})",
         command(cmd::Unhandled{"1.5"}),
         {},
         {debug("처리되지 않은 명령: 1.5")},
         {}},
        {R"({"pin":"012345"})",
         command(cmd::Unhandled{""}),
         {},
         {debug("처리되지 않은 명령: ")},
         {}},
        {datagram("SCAN"),
         command(cmd::Unhandled{"scan"}),
         {},
         {debug("처리되지 않은 명령: scan")},
         {}},
        // A type no command can be made of, after the PIN test.
        {R"({"type":[1],"pin":"012345"})",
         Request::Kind(request::UnusableType{}),
         {},
         {error("UDP 처리 오류 [{ip}]: command type must not be array")},
         {}},
        {R"({"type":{},"pin":"012345"})",
         Request::Kind(request::UnusableType{}),
         {},
         {error("UDP 처리 오류 [{ip}]: command type must not be object")},
         {}},
        // Discovery, ping and the layout requests.
        {R"({"type":"ping"})", Request::Kind(request::Ping{}), {"pong"}, {}, {}},
        {R"({"type":"scan","pin":1})", Request::Kind(request::Discovery{}), {DISCOVERY}, {}, {}},
        {R"({"type":"fetch_shortcuts","pin":"012345"})",
         Request::Kind(request::FetchShortcuts{}),
         {R"({"type": "shortcuts_sync", "shortcuts_db": {}})"},
         {},
         {}},
        {R"({"type":"sync_shortcuts","pin":"012345","note":1})", no_layouts(), {}, {}, {}},
        // Text that is no one JSON object.
        {R"({"type":"move","dx":5,"pin":"012345")",
         std::nullopt,
         {},
         {warning("JSON 파싱 실패 from {ip}")},
         {}},
        {R"({"type":"move","dx":5,"pin":"012345"} x)",
         std::nullopt,
         {},
         {warning("JSON 파싱 실패 from {ip}")},
         {}},
        {R"({"type":"move","dx":05,"pin":"012345"})",
         std::nullopt,
         {},
         {warning("JSON 파싱 실패 from {ip}")},
         {}},
        {R"({"type":"ping"}{})", std::nullopt, {}, {warning("JSON 파싱 실패 from {ip}")}, {}},
        // PINs of every kind: only the text of the six digits passes.
        {R"({})", command(cmd::Unhandled{""}), {BAD_PIN}, {pin_failed("{ip}")}, {}},
        {datagram("move", R"("dx":1,"pin":12345)"),
         command(cmd::Move{1, 0}),
         {BAD_PIN},
         {pin_failed("{ip}")},
         {}},
        {datagram("move", R"("dx":1,"pin":-0)"),
         command(cmd::Move{1, 0}),
         {BAD_PIN},
         {pin_failed("{ip}")},
         {}},
        {datagram("move", R"("dx":1,"pin":12345.0)"),
         command(cmd::Move{1, 0}),
         {BAD_PIN},
         {pin_failed("{ip}")},
         {}},
        {datagram("move", R"("dx":1,"pin":true)"),
         command(cmd::Move{1, 0}),
         {BAD_PIN},
         {pin_failed("{ip}")},
         {}},
        {datagram("move", R"("dx":1,"pin":null)"),
         command(cmd::Move{1, 0}),
         {BAD_PIN},
         {pin_failed("{ip}")},
         {}},
        {datagram("move", R"("dx":1,"pin":{"a":1})"),
         command(cmd::Move{1, 0}),
         {BAD_PIN},
         {pin_failed("{ip}")},
         {}},
        {datagram("move", R"("dx":1)"),
         command(cmd::Move{1, 0}),
         {BAD_PIN},
         {pin_failed("{ip}")},
         {}},
        {datagram("click", R"("pin":" 012345")"),
         command(cmd::Click{}),
         {BAD_PIN},
         {pin_failed("{ip}")},
         {}},
        {R"({"type":"Ping"})",
         command(cmd::Unhandled{"ping"}),
         {BAD_PIN},
         {pin_failed("{ip}")},
         {}},
    };
    Road road;
    std::uint32_t sender = 0x0A000100;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.datagram);
        // Each row from a sender of its own, so that no row's failures count for another.
        const std::string ip = ipv4_to_text(++sender);
        if (row.read) {
            EXPECT_EQ(read_request(trim_unicode_space(row.datagram)).kind, *row.read);
        } else {
            EXPECT_THROW(read_request(trim_unicode_space(row.datagram)), JsonSyntaxError);
        }
        Lines lines = row.lines;
        for (LogRecord& line : lines) {
            if (auto at = line.message.find("{ip}"); at != std::string::npos)
                line.message.replace(at, 4, ip);
        }
        Road::Outcome out = road.send(row.datagram, sender);
        EXPECT_EQ(out.replies, row.replies);
        EXPECT_EQ(out.lines, lines);
        EXPECT_EQ(out.tasks, row.tasks);
    }
}

TEST(TypedRequest, ThePinAndTheTypeAsTheGuardAndTheLogSeeThem) {
    const struct {
        std::string members;
        std::string pin;
        RequestType::Kind kind;
        std::string shown;
        std::string word;
    } cases[] = {
        {R"("pin":"012345","type":"  Vol_Up ")", "012345", RequestType::Kind::String, "  Vol_Up ",
         "vol_up"},
        {R"("pin":"01234\u0035","type":"a\u00e9")", "012345", RequestType::Kind::String, "aé",
         "aé"},
        {R"("pin":123456,"type":5)", "123456", RequestType::Kind::Number, "5", "5"},
        {R"("pin":-12,"type":-3)", "-12", RequestType::Kind::Number, "-3", "-3"},
        {R"("pin":-0,"type":18446744073709551615)", "0", RequestType::Kind::Number,
         "18446744073709551615", "18446744073709551615"},
        {R"("pin":1e5,"type":1e5)", "<number>", RequestType::Kind::Number, "100000.0", "100000.0"},
        {R"("pin":true,"type":false)", "<boolean>", RequestType::Kind::False, "false", "false"},
        {R"("pin":null,"type":null)", "<null>", RequestType::Kind::Null, "null", "none"},
        {R"("pin":[],"type":true)", "<array>", RequestType::Kind::True, "true", "true"},
        {R"("pin":{"a":1})", "<object>", RequestType::Kind::Absent, "", ""},
        {R"("x":1)", "", RequestType::Kind::Absent, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        Request r = read_request("{" + c.members + "}");
        EXPECT_EQ(r.pin, c.pin);
        EXPECT_EQ(r.type.kind, c.kind);
        EXPECT_EQ(r.type.shown(), c.shown);
        EXPECT_EQ(r.type.word(), c.word);
    }
}

TEST(TypedRequest, ASyncKeepsItsLayoutsAsJsonValues) {
    Request r =
        read_request(R"({"user":{"b":[1,2.5],"a":"é","b":null},"type":"sync_shortcuts","4x4":null,)"
                     R"("3x3":1,"3x3":{"x":true},"5x5 ":0,"pin":"012345"})");
    ASSERT_TRUE(std::holds_alternative<request::SyncShortcuts>(r.kind));
    const LayoutSync& layouts = std::get<request::SyncShortcuts>(r.kind).layouts;
    EXPECT_EQ(layouts[0], Json::parse(R"({"x":true})"));  // the later one
    EXPECT_EQ(layouts[1], Json(nullptr));                 // present, as null
    EXPECT_EQ(layouts[2], std::nullopt);                  // "5x5 " is another name
    // A repeated key keeps its first place and takes the later value, as in the file's reader.
    EXPECT_EQ(layouts[3], parse_json(R"({"b":null,"a":"é"})"));
    EXPECT_EQ(layouts[3]->dump(), R"({"b":null,"a":"é"})");
}

TEST(TypedRequest, RefusesWhatTheLayoutFilesReaderRefuses) {
    std::vector<std::string> bad_texts = {
        "",
        "{",
        "}",
        "{} x",
        "{}{}",
        R"({"a":1,})",
        R"({,"a":1})",
        R"({"a" 1})",
        R"({"a":})",
        "{'a':1}",
        R"({"a":NaN})",
        R"({"a":Infinity})",
        R"({"a":01})",
        R"({"a":1.})",
        R"({"a":.5})",
        R"({"a":-})",
        R"({"a":+1})",
        R"({"a":1e})",
        R"({"a":1e400})",
        R"({"dx":-1e400})",
        R"({"pin":1)" + std::string(400, '0') + "}",
        R"({"a":tru})",
        R"({"type":nul})",
        R"({"a":falsey})",
        R"({"a":"x)",
        R"({"a":"\x"})",
        R"({"a":"\u12"})",
        R"({"type":"\u12G4"})",
        R"({"a":"\ud800"})",
        R"({"\udc00":1})",
        R"({"user":"\ud800\u0041"})",
        std::string("{\"a\":\"\x01\"}"),
        std::string("{\"text\":\"\t\"}"),
        std::string("{\"a\":1}\0", 8),
        "\xef\xbb\xbf{}",
        R"({"a":1}})",
        R"({"a":1]})",
        R"({"a"})",
        R"({1:2})",
        R"({"type":"move",})",
        "{\"a\":1\v}",
        R"({"a":[1,]})",
        R"({"3x3":{"a":1,}})",
        R"({"dx":[1 2]})",
    };
    // Nesting: 128 levels in all, the request's own object among them.
    auto nested = [](std::string_view member, int levels) {
        return "{\"" + std::string(member) + "\":" + std::string(levels - 1, '[') +
               std::string(levels - 1, ']') + "}";
    };
    for (std::string_view member : {"x", "dx", "type", "user"}) {
        EXPECT_NO_THROW(read_request(nested(member, MAX_JSON_DEPTH))) << member;
        bad_texts.push_back(nested(member, MAX_JSON_DEPTH + 1));
    }
    for (const std::string& bad : bad_texts) {
        EXPECT_THROW(read_request(bad), JsonSyntaxError) << bad;
        EXPECT_THROW(parse_valid_utf8_json(bad), JsonSyntaxError) << bad;
    }
}

TEST(OneRoad, AMoveAClickOrAKeyTakesNoHeapBlock) {
#ifdef TAPMIRA_ASAN
    GTEST_SKIP() << "AddressSanitizer keeps its own operator new";
#else
    using tapmira::testing::counting_heap;
    using tapmira::testing::heap_blocks;
    const std::vector<std::string> datagrams = {
        datagram("move", R"("dx":5,"dy":-3,"pin":"012345")"),
        datagram("move", R"("dx":2.5,"dy":"7","pin":"012345","seq":17,"note":"a\tb","x":[{}])"),
        datagram("click"),
        datagram("right_click"),
        datagram("vol_up"),
        datagram("enter"),
        datagram("left"),
    };
    Road road;
    auto count = [&](const std::vector<std::string>& ds) {
        heap_blocks = 0;
        counting_heap = true;
        for (const auto& d : ds) {
            road.server.handle_datagram(std::as_bytes(std::span(d.data(), d.size())), 0x0A000002,
                                        [](std::string_view) {});
        }
        counting_heap = false;
        return heap_blocks;
    };
    // The first round meets the guard's tables once.
    count(datagrams);
    while (road.queue.try_take()) {
    }
    EXPECT_EQ(count(datagrams), 0);
    EXPECT_EQ(road.queue.size(), 7u);  // two moves, a click, a right click, three presses
    // The counter counts: a chord's keys are a block.
    EXPECT_GT(count({datagram("prev_tab")}), 0);
#endif
}
