#pragma once
// Seek, full screen, next/previous and play/pause in the keys of the media player in front.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "input/action_queue.h"
#include "input/keymap.h"

namespace tapmira {

// An ordered key list; no keys at all means the player has none for the action.
struct PlayerKeyList {
    std::array<std::string_view, 3> names{};
    std::size_t count = 0;
};

struct PlayerEntry {
    std::string_view label;
    PlayerKeyList rewind, forward, play, fullscreen, next, prev;
};

namespace player_keys_detail {
template <class... N>
constexpr PlayerKeyList keys(N... names) {
    return PlayerKeyList{{std::string_view(names)...}, sizeof...(N)};
}
inline constexpr PlayerKeyList none{};
}  // namespace player_keys_detail

// Walked in this order; the first label found inside the player label decides.
inline constexpr std::array<PlayerEntry, 8> PLAYER_KEYS = [] {
    using player_keys_detail::keys;
    using player_keys_detail::none;
    return std::array<PlayerEntry, 8>{{
        {"mediaplayer_uwp", keys("ctrl", "left"), keys("ctrl", "right"), keys("space"), keys("f11"),
         none, none},
        {"wmplayer", keys("ctrl", "alt", "b"), keys("ctrl", "alt", "f"), keys("ctrl", "p"),
         keys("alt", "enter"), none, none},
        {"vlc", keys("shift", "left"), keys("shift", "right"), keys("space"), keys("f"), keys("n"),
         keys("p")},
        {"gom", keys("ctrl", "b"), keys("ctrl", "f"), keys("space"), keys("enter"), none, none},
        {"potplayer", keys("left"), keys("right"), keys("space"), keys("enter"), none, none},
        {"mpc-hc", keys("left"), keys("right"), keys("space"), keys("alt", "enter"), none, none},
        {"mpc-be", keys("left"), keys("right"), keys("space"), keys("alt", "enter"), none, none},
        {"kmplayer", keys("left"), keys("right"), keys("space"), keys("enter"), none, none},
    }};
}();

using KeyNames = std::vector<std::string>;

// The keys of the first entry whose label occurs in `player_label` for `action` ("rewind",
// "forward", "play", "fullscreen", "next", "prev"); nullopt when that entry has none or no
// entry matches.
std::optional<KeyNames> player_action_keys(std::string_view player_label, std::string_view action);

// The interpreter's foreground query, called once and lowercased; empty text when it is
// absent or fails.
std::string detect_player(const ForegroundProcessQuery& get_foreground_process);

// One key is a press, several a chord in list order.
void enqueue_keys(BoundedDropQueue& input_queue, const KeyNames& keys);

// ['a', 'b']: how argument lists and key lists show in the log.
std::string bracketed_list(const std::vector<std::string>& items);
// A key list in the log: ['shift', 'n']; an absent one as None.
std::string describe_keys(const std::optional<KeyNames>& keys);

// The two branches of the interpreter.
void player_aware_command(PlayerCommand command, BoundedDropQueue& input_queue,
                          const ForegroundProcessQuery& get_foreground_process, Log& log);
void play_pause(BoundedDropQueue& input_queue, const ForegroundProcessQuery& get_foreground_process,
                Log& log);

}  // namespace tapmira
