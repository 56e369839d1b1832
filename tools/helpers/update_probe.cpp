// The update's own download, digest and launch code paths outside the receiver, for the
// benchmark and the tests:
//   update_probe.exe fetch <https url> <file>   download in 64 KiB blocks, as the receiver does
//   update_probe.exe sha256 <file>              digest of the held file in 64 KiB blocks
//   update_probe.exe launch <file> <sha256>     hold the file, create <file>.held and wait (up
//       to 60 s) for <file>.go; then digest it, and when it matches start it with the update's
//       switches, handing the hold over, as the receiver does; exits 0 once started (3: no go,
//       4: no match, 5: the start failed, 1: the file could not be held or read)
// Prints "<bytes> <seconds>" (fetch) or "<hex> <bytes> <seconds>" (sha256).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/system.h"
#include "platform/win32/detached_launcher_win32.h"
#include "platform/win32/https_client_win32.h"
#include "platform/win32/installer_files_win32.h"
#include "platform/win32/sha256_win32.h"
#include "update/update_feed.h"
#include "update/update_installer.h"

using namespace tapmira;

static double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const std::wstring what = argv[1];
    Win32InstallerFiles files;
    std::string block(DOWNLOAD_BLOCK, '\0');
    const auto start = std::chrono::steady_clock::now();
    if (what == L"fetch" && argc == 4) {
        WinHttpsClient http;
        std::unique_ptr<HttpsBody> body;
        Status st = http.get({to_utf8(argv[2]), update_user_agent(), UPDATE_DL_TIMEOUT}, body);
        if (!st.ok()) return std::printf("fail %s\n", st.text().c_str()), 1;
        std::unique_ptr<FileWriter> out;
        if (Status c = files.create(argv[3], out); !c.ok())
            return std::printf("fail %s\n", c.text().c_str()), 1;
        std::uint64_t total = 0;
        for (;;) {
            std::size_t n = 0;
            if (Status r = body->read(block.data(), block.size(), n, NO_HTTP_LIMIT); !r.ok())
                return std::printf("fail %s\n", r.text().c_str()), 1;
            if (n == 0) break;
            if (Status c = out->write(block.data(), n); !c.ok())
                return std::printf("fail %s\n", c.text().c_str()), 1;
            total += n;
        }
        if (Status c = out->close(); !c.ok()) return 1;
        std::printf("%llu %.4f\n", static_cast<unsigned long long>(total), seconds_since(start));
        return 0;
    }
    if (what == L"launch" && argc == 4) {
        const std::filesystem::path file = argv[2];
        std::unique_ptr<HeldFile> held;
        if (!files.hold(file, held).ok()) return 1;
        std::unique_ptr<FileWriter> mark;
        if (!files.create(file.wstring() + L".held", mark).ok() || !mark->close().ok()) return 1;
        const std::wstring go = file.wstring() + L".go";
        int waited = 0;
        for (; GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES; waited += 50) {
            if (waited >= 60000) return 3;
            Sleep(50);
        }
        std::unique_ptr<Sha256> hash;
        if (!BCryptDigests().sha256(hash).ok()) return 1;
        for (;;) {
            std::size_t n = 0;
            if (!held->read(block.data(), block.size(), n).ok()) return 1;
            if (n == 0) break;
            if (!hash->add(block.data(), n).ok()) return 1;
        }
        Sha256Value v{};
        if (!hash->finish(v).ok()) return 1;
        if (hex_lower(v) != ascii_lower(to_utf8(argv[3]))) return 4;
        Status st = Win32DetachedLauncher().start_detached(
            file, {"/SILENT", "/CLOSEAPPLICATIONS", "/NORESTART"}, *held);
        held.reset();
        if (!st.ok()) return std::printf("fail %s\n", st.text().c_str()), 5;
        return 0;
    }
    if (what == L"sha256") {
        std::unique_ptr<HeldFile> held;
        std::unique_ptr<Sha256> hash;
        if (!files.hold(argv[2], held).ok() || !BCryptDigests().sha256(hash).ok()) return 1;
        std::uint64_t total = 0;
        for (;;) {
            std::size_t n = 0;
            if (!held->read(block.data(), block.size(), n).ok()) return 1;
            if (n == 0) break;
            if (!hash->add(block.data(), n).ok()) return 1;
            total += n;
        }
        Sha256Value v{};
        if (!hash->finish(v).ok()) return 1;
        std::printf("%s %llu %.4f\n", hex_lower(v).c_str(), static_cast<unsigned long long>(total),
                    seconds_since(start));
        return 0;
    }
    return 2;
}
