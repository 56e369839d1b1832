#pragma once
// Recording fakes of the update's ports: an HTTPS server in memory, files in memory that
// remember whether they are held, a digest that returns what it is told, a launcher.
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes.h"
#include "platform/clock.h"
#include "platform/detached_launcher.h"
#include "platform/https_client.h"
#include "platform/installer_files.h"
#include "platform/sha256.h"

namespace tapmira::testing {

// One address's answer: the body given out in pieces of `piece` bytes, then `end` (ok, or a
// failure in the middle of the body). With a clock, the head takes `head_seconds` to come and
// each piece `piece_seconds`; the end comes with the last piece.
struct FakeAnswer {
    Status head = Status::done();
    std::string body;
    std::size_t piece = 1000;
    Status end = Status::done();
    double head_seconds = 0;
    double piece_seconds = 0;
};

class FakeHttps final : public HttpsClient {
  public:
    inline static const std::string TIMED_OUT = "[WinError 12002] timed out";

    Status get(const HttpsGet& request, std::unique_ptr<HttpsBody>& body) override {
        std::lock_guard lock(m);
        requests.push_back(request);
        auto it = answers.find(request.url);
        if (it == answers.end()) return Status::failed("[WinError 12007] name not resolved");
        if (!wait(it->second.head_seconds, request.limit)) return Status::failed(TIMED_OUT);
        if (!it->second.head.ok()) return it->second.head;
        body = std::make_unique<Body>(it->second, *this);
        return Status::done();
    }
    std::mutex m;
    std::map<std::string, FakeAnswer> answers;
    std::vector<HttpsGet> requests;
    std::size_t largest_read = 0;       // the largest buffer a reader offered
    std::vector<HttpWait> read_limits;  // the limit of each read, in order
    FakeClock* clock = nullptr;         // time passes only with one

  private:
    // Lets `seconds` pass, or only `limit` when that is shorter: false then (a time-out).
    bool wait(double seconds, HttpWait limit) {
        if (!clock) return true;
        const double allowed = limit == NO_HTTP_LIMIT ? seconds : limit.count() / 1000.0;
        clock->t += std::min(seconds, allowed);
        return seconds <= allowed;
    }
    struct Body final : HttpsBody {
        Body(FakeAnswer a, FakeHttps& o) : answer(std::move(a)), owner(o) {}
        Status read(char* buffer, std::size_t capacity, std::size_t& got, HttpWait limit) override {
            owner.largest_read = std::max(owner.largest_read, capacity);
            owner.read_limits.push_back(limit);
            got = 0;
            if (at < answer.body.size() && !owner.wait(answer.piece_seconds, limit))
                return Status::failed(TIMED_OUT);
            got = std::min({capacity, answer.piece, answer.body.size() - at});
            std::memcpy(buffer, answer.body.data() + at, got);
            at += got;
            if (got == 0) return answer.end;
            return Status::done();
        }
        FakeAnswer answer;
        FakeHttps& owner;
        std::size_t at = 0;
    };
};

// Files in memory. `held` counts the holds that are open now; every operation can be told
// to fail.
class FakeInstallerFiles final : public InstallerFiles {
  public:
    Status temp_folder(std::filesystem::path& out) override {
        if (fail_temp) return Status::failed("[WinError 5] no temp");
        out = temp;
        return Status::done();
    }
    Status free_space(const std::filesystem::path& folder, std::uint64_t& bytes) override {
        space_asked_for = folder;
        if (!space) return Status::failed("[WinError 21] 장치가 준비되지 않았습니다");
        bytes = *space;
        return Status::done();
    }
    Status create(const std::filesystem::path& path, std::unique_ptr<FileWriter>& out) override {
        if (fail_create) return Status::failed("[WinError 5] 액세스가 거부되었습니다");
        created.push_back(path);
        files[path].clear();
        out = std::make_unique<Writer>(*this, path);
        return Status::done();
    }
    Status size(const std::filesystem::path& path, std::uint64_t& bytes) override {
        auto it = files.find(path);
        if (it == files.end()) return Status::failed("[WinError 2] no file");
        bytes = it->second.size();
        return Status::done();
    }
    Status hold(const std::filesystem::path& path, std::unique_ptr<HeldFile>& out) override {
        if (fail_hold) return Status::failed("[WinError 32] 다른 프로세스가 파일을 사용 중입니다");
        auto it = files.find(path);
        if (it == files.end()) return Status::failed("[WinError 2] no file");
        out = std::make_unique<Held>(*this, path, it->second);
        return Status::done();
    }
    // The file a hold of this fake is on; empty for a hold of some other kind.
    static std::filesystem::path held_path(const HeldFile& hold) {
        const auto* h = dynamic_cast<const Held*>(&hold);
        return h ? h->path : std::filesystem::path();
    }
    void remove(const std::filesystem::path& path) noexcept override {
        removed.push_back(path);
        // Windows refuses to delete a held file: so does this fake.
        if (held == 0) files.erase(path);
    }

    std::filesystem::path temp = "T:/temp";
    std::optional<std::uint64_t> space = 1ull << 40;
    std::filesystem::path space_asked_for;
    bool fail_temp = false, fail_create = false, fail_hold = false;
    std::optional<std::size_t> fail_write_after;  // bytes written before writes fail
    std::optional<std::size_t> fail_read_after;   // bytes read before reads fail
    std::map<std::filesystem::path, std::string> files;
    std::vector<std::filesystem::path> created, removed;
    int held = 0;
    std::vector<std::size_t> writes, reads;  // sizes of each write and read

  private:
    struct Writer final : FileWriter {
        Writer(FakeInstallerFiles& o, std::filesystem::path p) : owner(o), path(std::move(p)) {}
        Status write(const char* data, std::size_t n) override {
            std::string& f = owner.files[path];
            if (owner.fail_write_after && f.size() + n > *owner.fail_write_after)
                return Status::failed("[WinError 112] 디스크 공간이 부족합니다");
            owner.writes.push_back(n);
            f.append(data, n);
            return Status::done();
        }
        Status close() override { return Status::done(); }
        FakeInstallerFiles& owner;
        std::filesystem::path path;
    };
    struct Held final : HeldFile {
        Held(FakeInstallerFiles& o, std::filesystem::path p, const std::string& bytes)
            : owner(o), path(std::move(p)), data(bytes) {
            ++owner.held;
        }
        ~Held() override { --owner.held; }
        Status read(char* buffer, std::size_t capacity, std::size_t& got) override {
            if (owner.fail_read_after && at >= *owner.fail_read_after)
                return Status::failed("[WinError 23] 데이터 오류");
            got = std::min(capacity, data.size() - at);
            std::memcpy(buffer, data.data() + at, got);
            at += got;
            owner.reads.push_back(capacity);
            return Status::done();
        }
        FakeInstallerFiles& owner;
        std::filesystem::path path;
        std::string data;
        std::size_t at = 0;
    };
};

// Returns `value` as the digest of whatever it was given, and keeps what it was given.
class FakeDigests final : public Digests {
  public:
    Status sha256(std::unique_ptr<Sha256>& out) override {
        if (fail) return Status::failed("[NTSTATUS 0xC0000225] no provider");
        out = std::make_unique<Hash>(*this);
        return Status::done();
    }
    Sha256Value value{};
    bool fail = false;
    std::string hashed;

  private:
    struct Hash final : Sha256 {
        explicit Hash(FakeDigests& o) : owner(o) {}
        Status add(const void* data, std::size_t n) override {
            owner.hashed.append(static_cast<const char*>(data), n);
            return Status::done();
        }
        Status finish(Sha256Value& v) override {
            v = owner.value;
            return Status::done();
        }
        FakeDigests& owner;
    };
};

struct StartedProgram {
    std::filesystem::path program;
    std::vector<std::string> args;
    int held_at_start;                     // holds open on the file when the process was created
    std::filesystem::path handed_hold_on;  // the file of the hold handed to the process
};

class FakeDetachedLauncher final : public DetachedLauncher {
  public:
    explicit FakeDetachedLauncher(const FakeInstallerFiles& files) : files_(files) {}
    Status start_detached(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const HeldFile& program_file) override {
        started.push_back(
            {program, args, files_.held, FakeInstallerFiles::held_path(program_file)});
        if (fail)
            return Status::failed("[WinError 193] %1은(는) 올바른 Win32 응용 프로그램이 아닙니다");
        return Status::done();
    }
    std::vector<StartedProgram> started;
    bool fail = false;

  private:
    const FakeInstallerFiles& files_;
};

// Records each sleep; after `limit` sleeps it throws, which is how a test leaves a loop that
// never returns.
class CountedSleeper final : public Sleeper {
  public:
    struct Stop {};
    void sleep_for(std::chrono::milliseconds d) override {
        slept.push_back(d);
        if (slept.size() >= limit) throw Stop{};
    }
    std::vector<std::chrono::milliseconds> slept;
    std::size_t limit = 1;
};

}  // namespace tapmira::testing
