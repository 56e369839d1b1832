#pragma once
// The phone's shortcut layouts: one JSON document, read from its file at most once per run
// and written back whole after every effective sync and at every orderly stop.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "base/log.h"
#include "base/thread_annotations.h"
#include "platform/file_system.h"

namespace tapmira {

// The exact bytes of the file for `document`: 4-space indent, CR LF, raw UTF-8, no final
// line break. Throws when a text has no UTF-8 form, so such a value never reaches the disk.
std::string layout_file_text(const Json& document);

// The four layouts a sync may carry, in the order in which they are applied.
inline constexpr std::array<std::string_view, 4> LAYOUT_KEYS = {"3x3", "4x4", "5x5", "user"};
// A "sync_shortcuts" request's layouts by LAYOUT_KEYS; a present one may hold JSON null.
using LayoutSync = std::array<std::optional<Json>, LAYOUT_KEYS.size()>;

class LayoutStore {
  public:
    using TimeSource = std::function<LocalTime()>;
    // `now` names files moved aside (local wall-clock time).
    LayoutStore(std::filesystem::path file, FileSystem& files, Log& log, TimeSource now);

    // The cached document itself, loading it on first use.
    Json& load_db();
    // Makes `document` the cached one (even when the write then fails) and writes the file.
    void save_db(Json document);

    // The merge of one accepted "sync_shortcuts" request: the layouts present, in the order
    // of LAYOUT_KEYS, replacing the document's, then a save. Throws when the document is not
    // an object. The lock is held from the load to the end of the save. Taken by value: the
    // layouts are moved into the document rather than copied.
    // True when one of the four was present (the document changed and was saved, or the save
    // was tried).
    bool sync(LayoutSync layouts);
    // Runs `f` with the document under the store's lock.
    template <class F>
    auto with_db(F&& f) {
        MutexLock lock(mutex_);
        return f(static_cast<const Json&>(load_locked()));
    }
    // save_db(load_db()) at stop, under the lock; failures only logged, and when the document
    // still holds layouts the file lacks, one more line says they are lost. A file that could
    // not be read is left as it is unless this run changed the document.
    void write_back() noexcept;

    const std::filesystem::path& file() const { return file_; }

  private:
    Json& load_locked() REQUIRES(mutex_);
    bool store_locked() REQUIRES(mutex_);
    // Moves the unreadable file aside under a free name; done too when it went away.
    Status move_unreadable_aside() REQUIRES(mutex_);

    std::filesystem::path file_;
    std::filesystem::path temp_;
    FileSystem& files_;
    Log& log_;
    TimeSource now_;
    Mutex mutex_;
    std::optional<Json> cached_db GUARDED_BY(mutex_);
    // The file at `file_` failed to load and has not been moved aside yet.
    bool unreadable_in_place_ GUARDED_BY(mutex_) = false;
    // The document was set by a sync or a save during this run.
    bool changed_ GUARDED_BY(mutex_) = false;
    // The cached document holds what the file does not: its last save failed.
    bool unsaved_ GUARDED_BY(mutex_) = false;
};

}  // namespace tapmira
