#pragma once
// The phone's shortcut layouts, one JSON document cached for the whole run.
#include <filesystem>
#include <mutex>
#include <optional>

#include "channel/json_text.h"
#include "core/log.h"

namespace tapmira {

class LayoutStore {
public:
    LayoutStore(std::filesystem::path file, Log& log);

    // The cached document itself, loading it on first use.
    Json& load_db();
    void save_db(Json document);

    // The merge of one accepted "sync_shortcuts" request: "3x3", "4x4", "5x5", "user" in
    // that order, those present replacing the document's. Throws when the document is
    // not an object. Runs under the store's lock.
    void sync(const Json& request);
    // Runs `f` with the document under the store's lock.
    template <class F>
    auto with_db(F&& f) {
        std::lock_guard lock(mutex_);
        return f(static_cast<const Json&>(load_db()));
    }
    // save_db(load_db()) under the lock; failures only logged.
    void write_back() noexcept;

private:
    std::filesystem::path file_;
    [[maybe_unused]] Log& log_;
    std::recursive_mutex mutex_;
    std::optional<Json> cached_db;
};

}  // namespace tapmira
