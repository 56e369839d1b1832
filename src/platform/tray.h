#pragma once
// The notification-area icon and its popup menu.
#include <cstddef>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/image_reader.h"

namespace tapmira {

// One line of the popup menu as it is shown this time.
struct TrayMenuEntry {
    std::size_t id = 0;  // handed back by `TrayEvents::pick`
    std::string title;   // as the user reads it
    bool separator = false;
    bool is_default = false;  // drawn bold; what a left click runs
    bool checked = false;
};

// What the icon asks of its owner, on the loop's thread.
class TrayEvents {
  public:
    virtual ~TrayEvents() = default;
    // The menu as it is to be shown now; asked each time it opens.
    virtual std::vector<TrayMenuEntry> menu_entries() = 0;
    virtual void pick(std::size_t id) = 0;
    // A left click or the keyboard's select on the icon.
    virtual void pick_default() = 0;
    // A click on the balloon shown last.
    virtual void balloon_clicked() = 0;
};

// A notification shown at the icon (a balloon; a toast on Windows 10 and 11), without sound.
struct Balloon {
    enum class Kind { Info, Warning };
    std::string title;
    std::string text;
    Kind kind = Kind::Info;
    // What a click on it opens (an ms-settings: page); empty: nothing.
    std::string open_on_click;
    bool operator==(const Balloon&) const = default;
};

struct TrayIconLook {
    std::string name;  // identifies the icon to the shell
    std::string tooltip;
    Image image;  // scaled to the size the shell wants
};

// Called on the loop's thread.
class Tray {
  public:
    virtual ~Tray() = default;
    // Puts the icon in the notification area. Fails while the shell has no tray (early at
    // sign-in); calling again after success changes nothing. Once shown, the adapter keeps
    // it there: it adds it again when the shell restarts and redraws it when the DPI changes.
    virtual Status add(const TrayIconLook& look, TrayEvents& events) = 0;
    // Takes the icon away, so that no dead icon stays behind the process.
    virtual void remove() = 0;
    // Shows `balloon` at the icon, in place of one still shown. Fails while the icon is not
    // in the notification area.
    virtual Status show_balloon(const Balloon& balloon) = 0;
};

}  // namespace tapmira
