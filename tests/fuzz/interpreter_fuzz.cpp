// Any command with any "dx" and "dy" through the interpreter and the input worker onto a
// recording device that refuses some of its calls: nothing may crash, and every key that
// went down has come up when the worker is done.
//
// Input: [control] then the type, "dx" and "dy" separated by line feeds. Each of the three
// is read as JSON when it is a number, true, false, null or a string literal, else taken as
// text. Control: low 4 bits, refuse every Nth device call (0 or 1: none); bit 4, a browser
// is in front; bit 5, the "dy" field is left out; bit 6, the "dx" field is left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "base/utf8.h"
#include "channel/request.h"
#include "input/input_worker.h"
#include "input/keymap.h"
#include "input_fakes.h"

using namespace tapmira;

namespace {

// Knows every key; a refused call injected nothing, as the real device guarantees.
class RecordingDevice final : public InputDevice {
  public:
    explicit RecordingDevice(unsigned refuse_every) : every_(refuse_every) {}
    bool has_key(Key key) override { return !key.is_unknown(); }
    Status move_by(int, int) override { return call(); }
    Status wheel(std::int64_t) override { return call(); }
    Status click(MouseButton) override { return call(); }
    Status key_down(Key key) override {
        Status r = call();
        if (r.ok()) ++held_[key.value()];
        return r;
    }
    Status key_up(Key key) override {
        Status r = call();
        if (r.ok()) {
            auto it = held_.find(key.value());
            if (it != held_.end() && --it->second == 0) held_.erase(it);
        }
        return r;
    }
    bool nothing_held() const { return held_.empty(); }

  private:
    Status call() {
        ++calls_;
        if (every_ > 1 && calls_ % every_ == 0) return Status::failed("refused");
        return Status::done();
    }
    unsigned every_;
    std::uint64_t calls_ = 0;
    std::map<std::uint32_t, int> held_;
};

class NoSleep final : public Sleeper {
  public:
    void sleep_for(std::chrono::milliseconds) override {}
};

Json field(std::string_view text) {
    if (!text.empty() && text.front() != '{' && text.front() != '[') {
        try {
            return parse_json(text);
        } catch (const std::exception&) {
        }
    }
    return Json(std::string(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // The datagram server hands over only text that is UTF-8.
    try {
        validate_utf8(rest);
    } catch (const std::exception&) {
        return 0;
    }
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        std::size_t nl = i < 2 ? rest.find('\n') : std::string_view::npos;
        parts[i] = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }

    Log log;  // lines are formatted, then dropped
    BoundedDropQueue queue(INPUT_QUEUE_CAPACITY, log);
    PauseFlag pause;
    RecordingDevice device(control & 15);
    NoSleep sleeper;
    InputWorker worker(queue, pause, device, sleeper, log);
    testing::FakeCommandDesktop desktop;
    desktop.browser = [browser = bool(control & 0x10)] { return browser; };
    desktop.shorts = [](const std::string& direction) {
        if (direction != "up" && direction != "down") std::abort();
    };
    Interpreter interpreter(log, &desktop);

    // The request as the phone would send it, read as the receiver reads it.
    Json request = Json::object();
    if (!(control & 0x40)) request["dx"] = field(parts[1]);
    if (!(control & 0x20)) request["dy"] = field(parts[2]);
    Json type = field(parts[0]);
    if (type.is_array() || type.is_object()) type = std::string(parts[0]);
    request["type"] = type;
    const Request read = read_request(request.dump());
    const Command* command = std::get_if<Command>(&read.kind);
    if (!command) return 0;  // discovery, ping, the layout requests
    // Fields without a whole-number reading fail to the caller, which logs them; nothing
    // throws.
    (void)interpreter.process_shortcut(*command, queue);
    while (worker.run_once(std::chrono::milliseconds(0))) {
    }
    if (!device.nothing_held()) std::abort();
    return 0;
}
