#pragma once
// The receive loop on UDP port 3000: discovery, ping, PIN-guarded requests and replies.
#include <array>
#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/held_wakes.h"
#include "base/json_text.h"
#include "base/log.h"
#include "base/log_fold.h"
#include "base/thread_annotations.h"
#include "channel/command.h"
#include "channel/layout_store.h"
#include "channel/pin_guard.h"
#include "channel/reply_budget.h"
#include "channel/request.h"
#include "platform/threads.h"
#include "platform/udp_socket.h"

namespace tapmira {

// What a discovery reply needs from the PC.
struct HostInfo {
    std::function<std::string()> host_name;
    std::function<std::string()> local_ip;
    // The address of this PC that the sender (dotted text) reaches; without it, local_ip.
    std::function<std::string(const std::string& sender_ip)> local_ip_for = {};
};

// The PC's local IPv4 address, picked by routing towards `probe_address`; "127.0.0.1" when
// there is no route. Nothing is sent to the probe address.
std::string get_local_ip(const char* probe_address);

// Lines of the receive loop that a datagram can make it write at will.
inline constexpr LogLine BAD_JSON_LINE{"JSON 파싱 실패 from %s"};
inline constexpr LogLine DATAGRAM_ERROR_LINE{"UDP 처리 오류 [%s]: %s"};
inline constexpr LogLine RECEIVE_REPORT_LINE{"UDP 수신 보고 무시: %s"};
inline constexpr LogLine COMMAND_ERROR_LINE{"handle_command 오류 [%s]: %s"};
inline constexpr LogLine COMMAND_THREADS_LINE{"명령 스레드 한도(%d) 초과 — %s 무시"};

// The lines of the guard and the receive loop that a datagram can make the receiver write at
// will, with how many of one key (sender address, command) stand in the log per interval
// before the rest are folded: for an address that starts failing, the whole run up to its
// lockout. The input side's are input_fold_rules().
std::vector<FoldRule> datagram_fold_rules();

// A text that is costly to find out and rarely changes (the PC's address, its host name),
// found out anew at most once per `refresh` seconds: a flood of "scan" then costs no probe
// socket per datagram, and a change still shows within that time. Any thread may call it.
inline constexpr double HOST_INFO_REFRESH = 1.0;
class RefreshedText {
  public:
    RefreshedText(std::function<std::string()> find_out, MonotonicClock& clock,
                  double refresh = HOST_INFO_REFRESH);
    // A failure of `find_out` goes to the caller, and the next call tries again.
    std::string get();

  private:
    std::function<std::string()> find_out_;
    MonotonicClock& clock_;
    const double refresh_;
    Mutex mutex_;
    bool known_ GUARDED_BY(mutex_) = false;
    double found_at_ GUARDED_BY(mutex_) = 0;
    std::string text_ GUARDED_BY(mutex_);
};

// The port's receive buffer: Windows' default (64 KB) overflows within a millisecond of a
// burst; 4 MiB holds tens of thousands of the phone's small datagrams.
inline constexpr int RECEIVE_BUFFER_BYTES = 4 << 20;

// Threads "Cmd-scroll" alive at once beyond which further scrolls are dropped.
inline constexpr int MAX_COMMAND_THREADS = 64;

// The largest payload of one UDP datagram over IPv4.
inline constexpr std::size_t MAX_DATAGRAM_PAYLOAD = 65'507;

// The reply to "fetch_shortcuts" for a layout document.
std::string layout_reply(const Json& db);

// The receive side of the hand-off to the input worker: datagrams come in batches of what is
// already there, up to BATCH, and a batch shorter than that is the end of a burst. The first
// WAKE_AT_ONCE of a batch wake the worker at once, as a clump from the radio should; the
// wake-ups the rest owe wait for the batch's end, so that a flood does not cost a wake-up per
// move (the queue wakes its worker itself once it is half full). Lives on the receiving
// thread.
class BurstReceiver {
  public:
    static constexpr std::size_t WAKE_AT_ONCE = 4;
    static constexpr std::size_t BATCH = 16;

    explicit BurstReceiver(DatagramSocket& socket);
    BurstReceiver(const BurstReceiver&) = delete;
    BurstReceiver& operator=(const BurstReceiver&) = delete;

    // Waits for the next batch and hands each datagram of it to
    // `handle(std::span<const std::byte> bytes, const Endpoint& from)`, in order. A datagram the
    // system had to cut is never handed on. The receive's failure, if it failed.
    template <class Handle>
    Status next(Handle&& handle) {
        Result<std::size_t> received = socket_.receive_batch(buffers_, got_);
        if (!received) return received.status();
        const std::size_t count = *received;
        for (std::size_t i = 0; i < count; ++i) {
            if (i == WAKE_AT_ONCE) wakes_.hold_from_now();
            if (got_[i].truncated) continue;
            handle(std::span<const std::byte>(buffers_[i].data(), got_[i].size), got_[i].from);
        }
        wakes_.send();
        return Status::done();
    }

  private:
    DatagramSocket& socket_;
    std::vector<std::byte> storage_;
    std::array<std::span<std::byte>, BATCH> buffers_;
    std::array<ReceivedDatagram, BATCH> got_;
    HeldWakes wakes_;
};

class DatagramServer {
  public:
    // `clock` paces the layout replies (ReplyBudget); without one, the steady clock.
    DatagramServer(Log& log, PinGuard& guard, LayoutStore& store, HostInfo host,
                   ProcessShortcut process_shortcut, MonotonicClock* clock = nullptr);

    // `run_udp_server`: returns when a receive fails (the socket closed by Exit).
    void run(DatagramSocket& socket);

    using Reply = std::function<void(std::string_view bytes)>;
    // Steps for one datagram from `sender` (IPv4, host byte order); `reply` sends one datagram
    // back to it.
    void handle_datagram(std::span<const std::byte> bytes, std::uint32_t sender,
                         const Reply& reply);

    // Hands one command to the interpreter: on this thread, or for the type "scroll" on a
    // fresh one. Failures inside are logged with the type as received.
    void handle_command(const RequestType& type, Command command);

    // Asked, on the receiving thread, whether a request whose PIN the guard accepted may act;
    // without it every such request does. Set before `run`.
    void set_admission(std::function<bool(std::uint32_t ip)> f) { admit_ = std::move(f); }
    // Told the sender of every request let in, on the receiving thread. Set before `run`.
    void set_on_pin_accepted(std::function<void(std::uint32_t ip)> f) {
        on_pin_accepted_ = std::move(f);
    }

    // Starts the "scroll" commands' threads; without it they are left to run on their own.
    // Set before `run`.
    void set_command_starter(ThreadStarter start) { start_ = std::move(start); }

    std::string discovery_reply(const std::string& sender_ip) const;
    int command_threads_alive() const { return command_threads_.load(); }

  private:
    // The one place after the PIN check, for every request that needs the PIN: the device is
    // let in (or not), the listener told, and the request handed on.
    void let_in(std::uint32_t sender, Request& request, const Reply& reply);
    void fetch_shortcuts(const std::string& ip, const Reply& reply);
    void sync_shortcuts(LayoutSync layouts);

    Log& log_;
    PinGuard& guard_;
    LayoutStore& store_;
    HostInfo host_;
    ProcessShortcut process_shortcut_;
    std::atomic<int> command_threads_{0};
    ThreadStarter start_ = detached_thread_starter();
    SteadyClock steady_clock_;
    ReplyBudget layout_replies_;
    std::function<bool(std::uint32_t)> admit_;
    std::function<void(std::uint32_t)> on_pin_accepted_;
};

inline constexpr std::string_view INVALID_PIN_REPLY = R"({"error":"invalid_pin"})";

}  // namespace tapmira
