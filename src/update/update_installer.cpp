#include "update/update_installer.h"

#include <exception>

#include "base/constants.h"
#include "base/scope_exit.h"
#include "platform/file_system.h"
#include "shell/dialogs.h"

namespace tapmira {
namespace {

// A file name stays well under the 255 characters a Windows name may hold.
constexpr std::size_t MAX_VERSION_IN_NAME = 64;

const std::vector<std::string> INSTALLER_SWITCHES = {"/SILENT", "/CLOSEAPPLICATIONS", "/NORESTART"};

bool name_safe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == '+';
}

}  // namespace

std::string installer_file_name(const std::string& version) {
    std::string safe;
    for (char c : version) {
        if (safe.size() == MAX_VERSION_IN_NAME) break;
        safe += name_safe(c) ? c : '_';
    }
    return "Tapmira_Setup_v" + safe + ".exe";
}

std::string hex_lower(const Sha256Value& digest) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += HEX[b >> 4];
        out += HEX[b & 15];
    }
    return out;
}

UpdateInstaller::UpdateInstaller(Log& log, UpdateFeed& feed, InstallerPorts ports, std::string site,
                                 ThreadStarter start_thread, DownloadLimits limits,
                                 MonotonicClock* clock)
    : log_(log),
      feed_(feed),
      ports_(ports),
      site_(std::move(site)),
      start_thread_(std::move(start_thread)),
      limits_(limits),
      clock_(clock ? *clock : steady_clock_) {}

void UpdateInstaller::on_install_update() {
    {
        MutexLock lock(update_lock_);
        if (update_in_progress_) {
            log_.info("업데이트 이미 진행 중 — 중복 클릭 무시");
            return;
        }
        update_in_progress_ = true;
    }
    try {
        start_thread_("UpdateInstaller", [this] { update_operation(); });
    } catch (const std::exception& e) {
        // No thread will ever clear the guard: clear it here, or the item stays dead.
        log_.error("업데이트 스레드 시작 실패: %s", e.what());
        MutexLock lock(update_lock_);
        update_in_progress_ = false;
    }
}

void UpdateInstaller::update_operation() {
    auto release = scope_exit([this] {
        MutexLock lock(update_lock_);
        update_in_progress_ = false;
    });
    try {
        auto info = feed_.update_info();
        if (!info) {
            log_.info("사용자 트리거 업데이트 확인");
            feed_.check_for_update();
            info = feed_.update_info();
            if (!info) {
                show_dialog(ports_.dialogs, log_, "업데이트",
                            std::string("현재 최신 버전입니다 (v") + APP_VERSION + ").",
                            DialogKind::Info);
                return;
            }
        }
        const UpdateRecord copy = *info;
        install_update_worker(copy);
    } catch (...) {
        // Ends the operation; the guard is released all the same.
    }
}

void UpdateInstaller::download_failed(const std::string& error) {
    log_.error("다운로드 실패: %s", error);
    show_dialog(ports_.dialogs, log_, "다운로드 실패",
                "네트워크 오류가 발생했습니다:\n" + error + "\n\n잠시 후 다시 시도하거나 " + site_ +
                    " 에서 직접 받아주세요.");
}

void UpdateInstaller::read_failed(const std::string& error) {
    log_.error("해시 계산 오류: %s", error);
    show_dialog(ports_.dialogs, log_, "파일 읽기 오류", error);
}

// False when the operation stops here (reported, or a failure the operation does not report).
bool UpdateInstaller::download(const UpdateRecord& info, const std::filesystem::path& path) {
    // Each wait keeps its time-out; on top, the pace floor (the head counts in its first window).
    DownloadWindow window(limits_, clock_.now());
    auto left = [&] { return time_left(window.deadline(), clock_.now()); };
    std::unique_ptr<HttpsBody> body;
    Status got = ports_.http.get({info.url, update_user_agent(), UPDATE_DL_TIMEOUT, left()}, body);
    if (!got.ok()) {
        if (!(got.code() == StatusCode::Invalid)) download_failed(got.text());
        return false;
    }
    std::unique_ptr<FileWriter> file;
    if (Status st = ports_.files.create(path, file); !st.ok()) {
        download_failed(st.text());
        return false;
    }
    std::string block(DOWNLOAD_BLOCK, '\0');
    for (;;) {
        std::size_t n = 0;
        got = body->read(block.data(), block.size(), n, left());
        if (!got.ok()) {
            if (!(got.code() == StatusCode::Invalid)) download_failed(got.text());
            return false;
        }
        if (n == 0) break;
        window.arrived(clock_.now(), n);
        if (Status st = file->write(block.data(), n); !st.ok()) {
            download_failed(st.text());
            return false;
        }
    }
    body.reset();
    if (Status st = file->close(); !st.ok()) {
        download_failed(st.text());
        return false;
    }
    std::uint64_t size = 0;
    if (Status st = ports_.files.size(path, size); !st.ok()) {
        download_failed(st.text());
        return false;
    }
    log_.info("다운로드 완료: %s (%.1f MB)", path_text(path),
              static_cast<double>(size) / 1024.0 / 1024.0);
    return true;
}

void UpdateInstaller::install_update_worker(const UpdateRecord& info) {
    const std::string question =
        "새 버전 v" + info.version +
        " 가 있습니다.\n\n지금 다운로드 후 자동 설치하시겠습니까?\n기존 설정·PIN·단축키 데이터는 "
        "그대로 유지됩니다.\n\n(설치 도중 UAC 권한 확인 창이 뜰 수 있습니다.)";
    if (!show_dialog(ports_.dialogs, log_, "업데이트", question, DialogKind::Question)) {
        log_.info("업데이트 사용자가 취소");
        return;
    }

    std::filesystem::path temp;
    if (Status st = ports_.files.temp_folder(temp); !st.ok()) {
        // Nowhere to download to: reported as the download failing.
        download_failed(st.text());
        return;
    }
    std::uint64_t free_bytes = 0;
    if (Status st = ports_.files.free_space(temp, free_bytes); !st.ok()) {
        log_.warning("디스크 공간 확인 실패 (무시하고 진행): %s", st.text());
    } else if (free_bytes < MIN_FREE_BYTES) {
        show_dialog(ports_.dialogs, log_, "디스크 공간 부족",
                    "임시 폴더 여유 공간이 100MB 미만입니다.\n공간 확보 후 다시 시도해주세요.");
        return;
    }

    log_.info("업데이트 다운로드 시작: %s", info.url);
    const std::filesystem::path path = temp / installer_file_name(info.version);
    if (!download(info, path)) return;

    log_.info("SHA-256 검증 중");
    // Held from the digest on, and handed to the installer's process when it starts, so that
    // the file that runs (and that the setup starts again elevated) is the one checked.
    std::unique_ptr<HeldFile> held;
    if (Status st = ports_.files.hold(path, held); !st.ok()) {
        read_failed(st.text());
        return;
    }
    std::unique_ptr<Sha256> digest;
    if (Status st = ports_.digests.sha256(digest); !st.ok()) {
        read_failed(st.text());
        return;
    }
    std::string block(DOWNLOAD_BLOCK, '\0');
    for (;;) {
        std::size_t n = 0;
        if (Status st = held->read(block.data(), block.size(), n); !st.ok()) {
            read_failed(st.text());
            return;
        }
        if (n == 0) break;
        if (Status st = digest->add(block.data(), n); !st.ok()) {
            read_failed(st.text());
            return;
        }
    }
    Sha256Value value{};
    if (Status st = digest->finish(value); !st.ok()) {
        read_failed(st.text());
        return;
    }
    const std::string actual = hex_lower(value);
    const std::string expected = ascii_lower(info.sha256);
    if (actual != expected) {
        log_.error("SHA-256 불일치: expected=%s actual=%s", expected, actual);
        held.reset();
        ports_.files.remove(path);
        show_dialog(ports_.dialogs, log_, "보안 검증 실패",
                    "다운로드한 파일의 무결성 검증에 실패했습니다.\n안전을 위해 설치를 "
                    "중단합니다.\n\n잠시 후 다시 "
                    "시도하거나 " +
                        site_ + " 에서 직접 받아주세요.");
        return;
    }
    log_.info("SHA-256 검증 통과");

    log_.info("Silent 설치 실행: %s", path_text(path));
    Status started = ports_.launcher.start_detached(path, INSTALLER_SWITCHES, *held);
    held.reset();
    if (!started.ok()) {
        log_.error("설치 실행 실패: %s", started.text());
        show_dialog(ports_.dialogs, log_, "설치 실행 실패",
                    "설치 프로그램을 시작할 수 없습니다:\n" + started.text());
        return;
    }
    log_.info("설치파일 실행됨 — Inno Setup 이 서버 종료 후 새 버전으로 교체합니다");
}

}  // namespace tapmira
