#include "platform/win32/input_device_win32.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win32/win32_util.h"

namespace tapmira {
namespace {

// The keyboard layout of the window that will receive the keys.
HKL foreground_layout() {
    HWND fg = GetForegroundWindow();
    DWORD thread = fg ? GetWindowThreadProcessId(fg, nullptr) : 0;
    return GetKeyboardLayout(thread);
}

INPUT key_event(const KeyCode& k, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    // Both the virtual key and the scan code: some programs read only one of them.
    in.ki.wVk = k.vk;
    in.ki.wScan = k.scan;
    in.ki.dwFlags = (k.extended ? KEYEVENTF_EXTENDEDKEY : 0) | (up ? KEYEVENTF_KEYUP : 0);
    return in;
}

std::vector<KeyCode> modifier_keys(BYTE modifiers, HKL layout) {
    std::vector<KeyCode> out;
    const std::pair<BYTE, WORD> bits[] = {{1, VK_SHIFT}, {2, VK_CONTROL}, {4, VK_MENU}};
    for (const auto& [bit, vk] : bits) {
        if (modifiers & bit) {
            out.push_back(
                {vk, static_cast<WORD>(MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, layout)), false, 0});
        }
    }
    return out;
}

std::string send_error(UINT sent, std::size_t asked, DWORD code) {
    std::string text = "SendInput: ";
    text += std::to_string(sent);
    text += '/';
    text += std::to_string(asked);
    text += " events";
    if (code) {
        text += ' ';
        text += win32_error_text(code);
    } else {
        text += " (blocked)";  // a refusal by a window of higher integrity sets no error code
    }
    return text;
}

}  // namespace

// Sends all of `events`; on a partial send, sends `undo` for each event that went in.
Status Win32InputDevice::send_all(std::vector<INPUT>& events, const std::vector<INPUT>& undo) {
    UINT sent = send_(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
    if (sent == events.size()) return Status::done();
    DWORD code = GetLastError();
    if (!undo.empty() && sent > 0) {
        // undo[i] takes back events[i]; the ones that went in come up in reverse order.
        std::vector<INPUT> back(undo.rbegin() + static_cast<std::ptrdiff_t>(undo.size() - sent),
                                undo.rend());
        send_(static_cast<UINT>(back.size()), back.data(), sizeof(INPUT));
    }
    return Status::failed(send_error(sent, events.size(), code));
}

std::optional<KeyCode> key_code_for(Key key, HKL layout) {
    KeyCode k;
    if (const KeyRow* row = key.row()) {
        k.vk = row->vk;
        k.extended = row->extended;
        if (row->scan != SCAN_OF_LAYOUT) {
            k.scan = row->scan;
            return k;
        }
    } else if (key.is_character()) {
        SHORT r = VkKeyScanExW(static_cast<WCHAR>(key.code_point()), layout);
        if (r == -1) return std::nullopt;
        k.vk = LOBYTE(r);
        k.modifiers = HIBYTE(r) & 0x07;
    } else {
        return std::nullopt;
    }
    k.scan = static_cast<WORD>(MapVirtualKeyExW(k.vk, MAPVK_VK_TO_VSC, layout));
    return k;
}

LONG normalised_coordinate(LONG offset, LONG extent) {
    if (extent <= 1) return 0;
    // A quarter of a pixel in: far enough from both pixel edges that truncating and rounding
    // conversions back to pixels agree.
    long long n = (static_cast<long long>(offset) * 4 + 1) * 16384 / extent;
    return static_cast<LONG>(std::clamp<long long>(n, 0, 65535));
}

bool Win32InputDevice::has_key(Key key) {
    // A key of the table needs no layout to be sent.
    if (key.is_row()) return true;
    return key_code_for(key, foreground_layout()).has_value();
}

Status Win32InputDevice::move_by(int dx, int dy) {
    POINT cur;
    if (!GetCursorPos(&cur)) return last_error_status("GetCursorPos ");
    ULONGLONG now = GetTickCount64();
    POINT from = cur;
    // A cursor read that still shows where the last move started means that move has not been
    // processed yet (input comes faster than the system, or a low-level hook, takes it):
    // build on its target, or the move would be lost.
    if (moved_ && now - last_move_ms_ < 1000 && cur.x == last_start_.x && cur.y == last_start_.y) {
        from = last_target_;
    }
    // The reachable area: the whole virtual desktop, or less while a program confines the
    // cursor. Aiming outside it would build the next move on a place the cursor never went.
    RECT area{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
    const LONG width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const LONG height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (width <= 0 || height <= 0) return Status::failed("no virtual desktop");
    const LONG left = area.left, top = area.top;
    area.right = left + width;
    area.bottom = top + height;
    RECT clip;
    if (GetClipCursor(&clip)) {
        RECT both;
        if (IntersectRect(&both, &area, &clip)) area = both;
    }
    auto target = [](LONG start, int delta, LONG lo, LONG hi) {
        return static_cast<LONG>(
            std::clamp<long long>(static_cast<long long>(start) + delta, lo, hi - 1));
    };
    POINT to{target(from.x, dx, area.left, area.right), target(from.y, dy, area.top, area.bottom)};

    // An absolute move across the whole virtual desktop lands on exactly this pixel: pointer
    // speed and acceleration apply only to relative moves.
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = normalised_coordinate(to.x - left, width);
    in.mi.dy = normalised_coordinate(to.y - top, height);
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    std::vector<INPUT> events{in};
    Status r = send_all(events);
    if (r.ok()) {
        moved_ = true;
        last_start_ = cur;
        last_target_ = to;
        last_move_ms_ = now;
    }
    return r;
}

Status Win32InputDevice::wheel(std::int64_t amount) {
    if (amount == 0) return Status::done();
    // mouseData carries a signed 32-bit delta.
    auto delta = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(amount, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.mouseData = static_cast<DWORD>(delta);
    in.mi.dwFlags = MOUSEEVENTF_WHEEL;
    std::vector<INPUT> events{in};
    return send_all(events);
}

Status Win32InputDevice::click(MouseButton button) {
    bool left = button == MouseButton::Left;
    INPUT down{}, up{};
    down.type = up.type = INPUT_MOUSE;
    down.mi.dwFlags = left ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_RIGHTDOWN;
    up.mi.dwFlags = left ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_RIGHTUP;
    std::vector<INPUT> events{down, up};
    return send_all(events, {up, up});
}

Status Win32InputDevice::key_down(Key key) {
    HKL layout = foreground_layout();
    auto k = key_code_for(key, layout);
    if (!k) return Status::failed("unknown key " + key.name());
    std::vector<INPUT> events, undo;
    for (const KeyCode& m : modifier_keys(k->modifiers, layout)) {
        events.push_back(key_event(m, false));
        undo.push_back(key_event(m, true));
    }
    events.push_back(key_event(*k, false));
    undo.push_back(key_event(*k, true));
    Status r = send_all(events, undo);
    if (r.ok()) down_[key.value()].push_back(*k);
    return r;
}

Status Win32InputDevice::key_up(Key key) {
    HKL layout = foreground_layout();
    // The key as it went down, even if the layout changed since.
    std::optional<KeyCode> k;
    if (auto it = down_.find(key.value()); it != down_.end() && !it->second.empty()) {
        k = it->second.back();
    } else {
        k = key_code_for(key, layout);
    }
    if (!k) return Status::failed("unknown key " + key.name());
    std::vector<INPUT> events{key_event(*k, true)};
    auto mods = modifier_keys(k->modifiers, layout);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) events.push_back(key_event(*it, true));
    Status r = send_all(events);
    if (r.ok()) {
        if (auto it = down_.find(key.value()); it != down_.end() && !it->second.empty()) {
            it->second.pop_back();
            if (it->second.empty()) down_.erase(it);
        }
    }
    return r;
}

}  // namespace tapmira
