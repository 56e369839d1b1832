#pragma once
// The receive loop on UDP port 3000: discovery, ping, PIN-guarded requests and replies.
#include <atomic>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "channel/command.h"
#include "base/json_flat.h"
#include "base/json_text.h"
#include "channel/layout_store.h"
#include "channel/pin_guard.h"
#include "channel/reply_budget.h"
#include "base/held_wakes.h"
#include "base/log.h"
#include "base/log_fold.h"
#include "base/clock.h"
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

// The lines that a datagram can make the receiver write at will, with how many of one key
// (sender address, command) stand in the log per interval before the rest are folded: for an
// address that starts failing, the whole run up to its lockout.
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
    std::mutex mutex_;
    bool known_ = false;
    double found_at_ = 0;
    std::string text_;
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

// The receive side of the hand-off to the input worker. In a burst (datagrams already there
// once one is handled) the first WAKE_AT_ONCE wake the worker at once, as a clump from the
// radio should; from then on the wake-ups owed wait for the burst's end, at most BURST_LIMIT
// datagrams, so that a flood does not cost a wake-up per move. Lives on the receiving thread.
class BurstReceiver {
  public:
    static constexpr int WAKE_AT_ONCE = 4;
    static constexpr int BURST_LIMIT = 16;

    explicit BurstReceiver(DatagramSocket& socket) : socket_(socket) {}
    // The next datagram, waiting for one only with no wake-up held.
    RecvStatus next(std::span<std::byte> buffer, std::size_t& received, Endpoint& from,
                    std::string& error);

  private:
    DatagramSocket& socket_;
    HeldWakes wakes_;
    int handled_in_burst_ = 0;
};

class DatagramServer {
  public:
    // `clock` paces the layout replies (ReplyBudget); without one, the steady clock.
    // Without `flat`, every request goes the general road.
    DatagramServer(Log& log, PinGuard& guard, LayoutStore& store, HostInfo host,
                   ProcessShortcut process_shortcut, MonotonicClock* clock = nullptr,
                   FlatCommands flat = {});

    // `run_udp_server`: returns when a receive fails (the socket closed by Exit).
    void run(DatagramSocket& socket);

    using Reply = std::function<void(std::string_view bytes)>;
    // Steps for one datagram from `sender` (IPv4, host byte order); `reply` sends one datagram
    // back to it.
    void handle_datagram(std::span<const std::byte> bytes, std::uint32_t sender,
                         const Reply& reply);

    // Takes the request by value: the interpreter gets its own copy.
    void handle_command(const Json& cmd_type, Json request);

    // Asked, on the receiving thread, whether a request whose PIN the guard accepted may act;
    // without it every such request does. Set before `run`.
    void set_admission(std::function<bool(std::uint32_t ip)> f) { admit_ = std::move(f); }
    // Told the sender of every request let in, on the receiving thread. Set before `run`.
    void set_on_pin_accepted(std::function<void(std::uint32_t ip)> f) {
        on_pin_accepted_ = std::move(f);
    }

    std::string discovery_reply(const std::string& sender_ip) const;
    int command_threads_alive() const { return command_threads_.load(); }

  private:
    // The one place after the PIN check, on both roads: the device is let in (or not), the
    // listener told, and the request handed on.
    template <class HandOff>
    void let_in(std::uint32_t sender, HandOff&& hand_off);
    // The flat road for a request read by read_flat_request; false, having done nothing, when
    // the general road must take it.
    bool handle_flat(const FlatRequest& request, std::uint32_t sender, const Reply& reply);
    // Runs one command through `call`, on this thread or, for a scroll, on a fresh one; `shown`
    // gives its type as log lines show it.
    template <class Shown, class Call>
    void run_command(bool is_scroll, const Shown& shown, Call call);
    void fetch_shortcuts(const std::string& ip, const Reply& reply);
    void sync_shortcuts(Json request);

    Log& log_;
    PinGuard& guard_;
    LayoutStore& store_;
    HostInfo host_;
    ProcessShortcut process_shortcut_;
    FlatCommands flat_;
    std::atomic<int> command_threads_{0};
    SteadyClock steady_clock_;
    ReplyBudget layout_replies_;
    std::function<bool(std::uint32_t)> admit_;
    std::function<void(std::uint32_t)> on_pin_accepted_;
};

inline constexpr std::string_view INVALID_PIN_REPLY = R"({"error":"invalid_pin"})";

// The text form of a request's "pin" member, as the guard compares it.
std::string pin_text_form(const Json& request);

}  // namespace tapmira
