#pragma once
// The update item's action: ask, download into the temporary folder, verify the SHA-256
// digest and start the installer silently, one operation at a time.
#include <functional>
#include <string>

#include "base/log.h"
#include "base/thread_annotations.h"
#include "platform/desktop.h"
#include "platform/detached_launcher.h"
#include "platform/https_client.h"
#include "platform/installer_files.h"
#include "platform/sha256.h"
#include "platform/threads.h"
#include "update/download_window.h"
#include "update/update_feed.h"

namespace tapmira {

inline constexpr std::uint64_t MIN_FREE_BYTES = 100ull * 1024 * 1024;
inline constexpr std::size_t DOWNLOAD_BLOCK = 65536;

// "Tapmira_Setup_v{version}.exe" as one plain file name, whatever the version text holds:
// characters outside letters, digits and ". - _ +" become '_', and an overlong version is cut.
std::string installer_file_name(const std::string& version);
std::string hex_lower(const Sha256Value& digest);

struct InstallerPorts {
    Dialogs& dialogs;
    InstallerFiles& files;
    HttpsClient& http;
    Digests& digests;
    DetachedLauncher& launcher;
};

class UpdateInstaller {
  public:
    // `site` is the maker's host named in two dialogs. `limits` is the download's pace floor,
    // measured on `clock` (the steady clock when none is given).
    UpdateInstaller(Log& log, UpdateFeed& feed, InstallerPorts ports, std::string site,
                    ThreadStarter start_thread = detached_thread_starter(),
                    DownloadLimits limits = {}, MonotonicClock* clock = nullptr);

    // The tray action: returns at once; the work runs on "UpdateInstaller".
    void on_install_update();
    void install_update_worker(const UpdateRecord& info);

  private:
    void update_operation();
    bool download(const UpdateRecord& info, const std::filesystem::path& path);
    void download_failed(const std::string& error);
    void read_failed(const std::string& error);

    Log& log_;
    UpdateFeed& feed_;
    InstallerPorts ports_;
    std::string site_;
    ThreadStarter start_thread_;
    DownloadLimits limits_;
    SteadyClock steady_clock_;
    MonotonicClock& clock_;

    Mutex update_lock_;
    bool update_in_progress_ GUARDED_BY(update_lock_) = false;
};

}  // namespace tapmira
