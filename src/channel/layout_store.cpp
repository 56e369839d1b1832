#include "channel/layout_store.h"

namespace tapmira {

// In-memory for now: the document lives for the run only.
LayoutStore::LayoutStore(std::filesystem::path file, Log& log) : file_(std::move(file)), log_(log) {}

Json& LayoutStore::load_db() {
    std::lock_guard lock(mutex_);
    if (!cached_db) cached_db = Json::object();
    return *cached_db;
}

void LayoutStore::save_db(Json document) {
    std::lock_guard lock(mutex_);
    cached_db = std::move(document);
}

void LayoutStore::sync(const Json& request) {
    static const char* const kKeys[] = {"3x3", "4x4", "5x5", "user"};
    std::lock_guard lock(mutex_);
    Json& db = load_db();
    bool any = false;
    for (const char* key : kKeys) any = any || request.contains(key);
    if (!any) return;
    if (!db.is_object()) throw std::runtime_error("layout document is not an object");
    for (const char* key : kKeys) {
        if (auto it = request.find(key); it != request.end()) db[key] = *it;
    }
    save_db(db);
}

void LayoutStore::write_back() noexcept {
    try {
        std::lock_guard lock(mutex_);
        save_db(load_db());
    } catch (...) {
    }
}

}  // namespace tapmira
