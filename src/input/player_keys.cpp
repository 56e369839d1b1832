#include "input/player_keys.h"

#include "base/utf16.h"

namespace tapmira {
namespace {

const PlayerKeyList* keys_for(const PlayerEntry& entry, std::string_view action) {
    if (action == "rewind") return &entry.rewind;
    if (action == "forward") return &entry.forward;
    if (action == "play") return &entry.play;
    if (action == "fullscreen") return &entry.fullscreen;
    if (action == "next") return &entry.next;
    if (action == "prev") return &entry.prev;
    return nullptr;
}

}  // namespace

std::optional<KeyNames> player_action_keys(std::string_view player_label, std::string_view action) {
    for (const PlayerEntry& entry : PLAYER_KEYS) {
        if (player_label.find(entry.label) == std::string_view::npos) continue;
        // The first match decides, even when it has nothing for this action.
        const PlayerKeyList* list = keys_for(entry, action);
        if (!list || list->count == 0) return std::nullopt;
        return KeyNames(list->names.begin(),
                        list->names.begin() + static_cast<std::ptrdiff_t>(list->count));
    }
    return std::nullopt;
}

std::string detect_player(const ForegroundProcessQuery& get_foreground_process) {
    if (!get_foreground_process) return {};
    try {
        return ascii_lowercase(get_foreground_process());
    } catch (...) {
        return {};
    }
}

void enqueue_keys(BoundedDropQueue& input_queue, const KeyNames& keys) {
    if (keys.size() == 1) {
        if (auto k = table_key(keys.front())) input_queue.put(InputTask::press(*k));
    } else {
        input_queue.put(InputTask::hotkey(keys));
    }
}

std::string bracketed_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += '\'';
        out += items[i];
        out += '\'';
    }
    return out + "]";
}

std::string describe_keys(const std::optional<KeyNames>& keys) {
    return keys ? bracketed_list(*keys) : "None";
}

void player_aware_command(PlayerCommand command, BoundedDropQueue& input_queue,
                          const ForegroundProcessQuery& get_foreground_process, Log& log) {
    const PlayerAwareCommand& row = player_row(command);
    std::string player = detect_player(get_foreground_process);
    std::optional<KeyNames> keys = player_action_keys(player, row.action);
    if (!keys || keys->empty()) {
        keys = KeyNames(row.fallback.begin(),
                        row.fallback.begin() + static_cast<std::ptrdiff_t>(row.fallback_count));
    }
    log.info("player cmd: proc=%s cmd=%s keys=%s", player, row.command, describe_keys(keys));
    enqueue_keys(input_queue, *keys);
}

void play_pause(BoundedDropQueue& input_queue, const ForegroundProcessQuery& get_foreground_process,
                Log& log) {
    std::string player = detect_player(get_foreground_process);
    std::optional<KeyNames> keys = player_action_keys(player, "play");
    log.info("play_pause: proc=%s keys=%s", player, describe_keys(keys));
    if (keys && !keys->empty()) {
        enqueue_keys(input_queue, *keys);
    } else {
        // No player known: a click at the pointer pauses most web players.
        input_queue.put(InputTask::click());
    }
}

}  // namespace tapmira
