#pragma once
// One datagram's request, read in one pass over its JSON text: what it asks for, down to each
// command's fields and keys, and what a reply or a log line needs of it. Nothing of the text
// is kept but these; only the layouts of a sync stay general JSON values.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_text.h"
#include "channel/command.h"
#include "channel/layout_store.h"

namespace tapmira {

// The member "type" as it came. Only a string of exactly the right letters asks for
// discovery, ping or a layout request, or runs on a thread of its own as "scroll".
struct RequestType {
    enum class Kind : std::uint8_t { Absent, String, Number, True, False, Null, Array, Object };
    Kind kind = Kind::Absent;
    // A string's content; a number as JSON writes it; empty for the others.
    std::string text;

    bool is(std::string_view s) const { return kind == Kind::String && text == s; }
    // How log lines show it: a string as it is, an absent one as empty text, anything else as
    // JSON ("5", "true", "null").
    std::string shown() const;
    // The command's word: the text form lowercased and trimmed; null reads "none". A view of
    // `text` when that is already so, else of `scratch`, which holds the word then.
    std::string_view word(std::string& scratch) const;
    std::string word() const {
        std::string scratch;
        return std::string(word(scratch));
    }
    bool operator==(const RequestType&) const = default;
};

namespace request {
struct Discovery {
    bool operator==(const Discovery&) const = default;
};
struct Ping {
    bool operator==(const Ping&) const = default;
};
struct FetchShortcuts {
    bool operator==(const FetchShortcuts&) const = default;
};
struct SyncShortcuts {
    LayoutSync layouts;
    bool operator==(const SyncShortcuts&) const = default;
};
// A "type" that is an array or an object: a command cannot be made of it.
struct UnusableType {
    bool operator==(const UnusableType&) const = default;
};
}  // namespace request

struct Request {
    using Kind = std::variant<request::Discovery, request::Ping, request::FetchShortcuts,
                              request::SyncShortcuts, request::UnusableType, Command>;
    Kind kind;
    RequestType type;
    // The text form of "pin" that the guard compares: a string unchanged, a whole number as
    // its digits (a minus sign when negative), an absent member as empty text, anything else
    // as a text that is never six digits.
    std::string pin;

    bool operator==(const Request&) const = default;
};

// `text`, valid UTF-8 that begins with "{", read as one JSON object with nothing but white
// space after it, nesting at most MAX_JSON_DEPTH; a name given twice counts with its later
// value. Throws JsonSyntaxError for anything else. A move, a click or a key press takes no
// heap block.
Request read_request(std::string_view text);

}  // namespace tapmira
