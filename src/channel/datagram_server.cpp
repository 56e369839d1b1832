#include "channel/datagram_server.h"

#include <system_error>
#include <vector>

#include "base/constants.h"
#include "platform/threads.h"

namespace tapmira {
namespace {

bool equals_scan_ignoring_case(std::string_view s) {
    if (s.size() != 4) return false;
    static constexpr char SCAN[] = "scan";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != SCAN[i]) return false;
    }
    return true;
}

}  // namespace

std::vector<FoldRule> datagram_fold_rules() {
    return {
        {&PIN_FAILURE_LINE, "PIN 실패", MAX_FAILURES},
        {&IP_LOCKOUT_LINE, "IP 잠금", MAX_FAILURES},
        {&LOCKED_OUT_ACCESS_LINE, "PIN 잠금 중 접근 차단", 3},
        {&BAD_JSON_LINE, "JSON 파싱 실패", 3},
        {&DATAGRAM_ERROR_LINE, "UDP 처리 오류", 3},
        {&RECEIVE_REPORT_LINE, "UDP 수신 보고 무시", 3},
        {&COMMAND_ERROR_LINE, "handle_command 오류", 3},
        {&COMMAND_THREADS_LINE, "명령 스레드 한도 초과", 3},
    };
}

std::string get_local_ip(const char* probe_address) {
    UdpSocket sock;
    if (Status made = sock.open(); !made.ok()) throw std::runtime_error(made.text());
    auto probe = Endpoint::parse(probe_address, 80);
    if (!probe || !sock.connect(*probe).ok()) return "127.0.0.1";
    Result<Endpoint> local = sock.local_endpoint();
    return local ? local->ip_text() : "127.0.0.1";
}

RefreshedText::RefreshedText(std::function<std::string()> find_out, MonotonicClock& clock,
                             double refresh)
    : find_out_(std::move(find_out)), clock_(clock), refresh_(refresh) {}

std::string RefreshedText::get() {
    double now = clock_.now();
    MutexLock lock(mutex_);
    if (!known_ || now - found_at_ >= refresh_ || now < found_at_) {
        text_ = find_out_();
        known_ = true;
        found_at_ = now;
    }
    return text_;
}

std::string layout_reply(const Json& db) {
    return "{\"type\": \"shortcuts_sync\", \"shortcuts_db\": " + dump_ascii_line(db) + "}";
}

DatagramServer::DatagramServer(Log& log, PinGuard& guard, LayoutStore& store, HostInfo host,
                               ProcessShortcut process_shortcut, MonotonicClock* clock)
    : log_(log),
      guard_(guard),
      store_(store),
      host_(std::move(host)),
      process_shortcut_(std::move(process_shortcut)),
      layout_replies_(clock ? *clock : steady_clock_) {}

std::string DatagramServer::discovery_reply(const std::string& sender_ip) const {
    std::string reply = "device_info:";
    reply += host_.host_name();
    reply += '|';
    reply += host_.local_ip_for ? host_.local_ip_for(sender_ip) : host_.local_ip();
    reply += "|win|";
    reply += guard_.server_pin();
    reply += '|';
    reply += APP_VERSION;
    return reply;
}

namespace {

// Every buffer of a batch holds the largest datagram (as the one buffer of a single receive
// did); each starts one cache line further into its 64 KiB than the one before, so that the
// small datagrams of a flood do not all land in the same cache sets.
constexpr std::size_t BUFFER_BYTES = 65535;
constexpr std::size_t BUFFER_STRIDE = 65536 + 64;

}  // namespace

BurstReceiver::BurstReceiver(DatagramSocket& socket)
    : socket_(socket), storage_(BUFFER_STRIDE * BATCH) {
    for (std::size_t i = 0; i < BATCH; ++i)
        buffers_[i] = std::span<std::byte>(storage_.data() + i * BUFFER_STRIDE, BUFFER_BYTES);
}

void DatagramServer::run(DatagramSocket& socket) {
    log_.info("UDP 서버 시작 (포트 %d)", PORT);
    BurstReceiver incoming(socket);
    for (;;) {
        Status status = incoming.next([&](std::span<const std::byte> bytes, const Endpoint& from) {
            handle_datagram(bytes, from.address, [&](std::string_view reply) {
                Status sent =
                    socket.send_to(std::as_bytes(std::span(reply.data(), reply.size())), from);
                if (!sent.ok()) throw std::runtime_error(sent.text());
            });
        });
        if (status.code() == RECEIVE_REPORT) {
            // A phone that closed its socket before our reply arrived: keep serving.
            log_.debug(RECEIVE_REPORT_LINE, status.text());
            continue;
        }
        if (!status.ok()) {
            log_.info("UDP 소켓 종료");
            return;
        }
    }
}

void DatagramServer::handle_datagram(std::span<const std::byte> bytes, std::uint32_t sender,
                                     const Reply& reply) {
    try {
        std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        validate_utf8(raw);
        std::string_view text = trim_unicode_space(raw);
        if (text.empty() || text.front() != '{') {
            if (equals_scan_ignoring_case(text)) reply(discovery_reply(ipv4_to_text(sender)));
            return;
        }
        Request request = read_request(text);
        if (std::holds_alternative<request::Discovery>(request.kind)) {
            reply(discovery_reply(ipv4_to_text(sender)));
            return;
        }
        if (std::holds_alternative<request::Ping>(request.kind)) {
            reply("pong");
            return;
        }
        if (!guard_.check_pin(sender, request.pin)) {
            reply(INVALID_PIN_REPLY);
            return;
        }
        let_in(sender, request, reply);
    } catch (const JsonSyntaxError&) {
        log_.warning(BAD_JSON_LINE, ipv4_to_text(sender));
    } catch (const std::exception& e) {
        log_.error(DATAGRAM_ERROR_LINE, ipv4_to_text(sender), e.what());
    }
}

void DatagramServer::let_in(std::uint32_t sender, Request& request, const Reply& reply) {
    if (admit_ && !admit_(sender)) return;
    if (on_pin_accepted_) on_pin_accepted_(sender);
    if (std::holds_alternative<request::FetchShortcuts>(request.kind)) {
        fetch_shortcuts(ipv4_to_text(sender), reply);
    } else if (auto* sync = std::get_if<request::SyncShortcuts>(&request.kind)) {
        sync_shortcuts(std::move(sync->layouts));
    } else if (std::holds_alternative<request::UnusableType>(request.kind)) {
        throw std::runtime_error(
            std::string("command type must not be ") +
            (request.type.kind == RequestType::Kind::Array ? "array" : "object"));
    } else {
        handle_command(request.type, std::move(std::get<Command>(request.kind)));
    }
}

void DatagramServer::fetch_shortcuts(const std::string& ip, const Reply& reply) {
    std::string out = store_.with_db(layout_reply);
    if (out.size() > MAX_DATAGRAM_PAYLOAD) {
        throw std::runtime_error("shortcuts 응답이 " + std::to_string(out.size()) +
                                 "바이트로 한 데이터그램(" + std::to_string(MAX_DATAGRAM_PAYLOAD) +
                                 "바이트)보다 커서 보낼 수 없음");
    }
    switch (layout_replies_.take(ip)) {
        case ReplyBudget::Verdict::Send:
            reply(out);
            return;
        case ReplyBudget::Verdict::Refuse:
            log_.warning("shortcuts 응답 한도 초과 [%s]: %d회 후 %d초에 1회 — 보내지 않음", ip,
                         ReplyBudget::BURST, static_cast<int>(ReplyBudget::REFILL_SECONDS));
            return;
        case ReplyBudget::Verdict::RefuseAgain:
            return;
    }
}

void DatagramServer::sync_shortcuts(LayoutSync layouts) {
    if (!store_.sync(std::move(layouts))) return;
    // Stored either way; but a document whose reply outgrows a datagram can never be fetched.
    std::size_t size = store_.with_db([](const Json& db) { return layout_reply(db).size(); });
    if (size > MAX_DATAGRAM_PAYLOAD) {
        log_.warning(
            "shortcuts DB는 저장했지만 가져올 수 없음: 응답 %d바이트 > 데이터그램 한도 %d바이트",
            size, MAX_DATAGRAM_PAYLOAD);
    }
}

void DatagramServer::handle_command(const RequestType& type, Command command) {
    auto run = [this](const RequestType& type, const Command& command) {
        try {
            if (Status done = process_shortcut_(command); !done.ok())
                log_.error(COMMAND_ERROR_LINE, type.shown(), done.text());
        } catch (const std::exception& e) {
            log_.error(COMMAND_ERROR_LINE, type.shown(), e.what());
        } catch (...) {
            log_.error(COMMAND_ERROR_LINE, type.shown(), "unknown error");
        }
    };
    if (!type.is("scroll")) {
        run(type, command);
        return;
    }
    // One thread per scroll, but never an unbounded number of them.
    if (command_threads_.fetch_add(1) >= MAX_COMMAND_THREADS) {
        command_threads_.fetch_sub(1);
        log_.warning(COMMAND_THREADS_LINE, MAX_COMMAND_THREADS, type.shown());
        return;
    }
    try {
        start_("Cmd-" + type.shown(), [this, run, type, command = std::move(command)] {
            run(type, command);
            command_threads_.fetch_sub(1);
        });
    } catch (const std::system_error& e) {
        command_threads_.fetch_sub(1);
        log_.error(COMMAND_ERROR_LINE, type.shown(), e.what());
    }
}

}  // namespace tapmira
