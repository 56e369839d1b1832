// Any bytes as the layout file: loading never crashes; a file that loads is written back in
// a form that reads back as the same document, and one that does not is left as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "channel/layout_store.h"
#include "memory_files.h"

using namespace tapmira;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Log log;  // no output
    const std::string original(reinterpret_cast<const char*>(data), size);
    testing::MemoryFiles files;
    files.put("shortcuts_db.json", original);
    LayoutStore store("shortcuts_db.json", files, log, {});
    const Json loaded = store.load_db();
    store.write_back();
    const std::string written = files.get("shortcuts_db.json").value_or("<gone>");

    std::optional<Json> expected;
    try {
        validate_utf8(original);
        expected = parse_json(original);
    } catch (const std::exception&) {
    }
    if (!expected) {
        if (written != original || loaded != Json::object()) std::abort();
        return 0;
    }
    if (loaded != *expected) std::abort();
    Json back = parse_json(written);  // throws (and so fails the run) if the writer broke it
    if (back != loaded || layout_file_text(back) != written) std::abort();
    return 0;
}
