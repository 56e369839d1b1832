// A disk that fills up in the middle of a log line, made real with a file-size limit: the
// system writes what fits and refuses the rest, exactly like a full disk.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "base/log.h"
#include "file_fakes.h"

namespace fs = std::filesystem;
using namespace tapmira;

namespace {

// Lets this process write at most `bytes` bytes into any file until destroyed.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Without this the kernel ends the process instead of refusing the write.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    bool ok() const { return ok_; }

  private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
    bool ok_ = false;
};

}  // namespace

TEST(RotatingFileOnAFullDisk, LineAfterACutOneStartsOnALineOfItsOwn) {
    tapmira::testing::TempDir dir;
    fs::path file = dir.path() / "server_log.txt";
    auto out = RotatingFileOutput::open(file);
    ASSERT_TRUE(out);
    out->emit(LogLevel::Info, "", "[t] INFO first\r\n");  // 16 bytes
    {
        FileSizeLimit full(16 + 10);
        ASSERT_TRUE(full.ok());
        out->emit(LogLevel::Info, "",
                  "[t] INFO cut off by the full disk\r\n");           // only 10 bytes fit
        out->emit(LogLevel::Info, "", "[t] INFO refused whole\r\n");  // nothing fits
    }
    out->emit(LogLevel::Info, "", "[t] INFO after\r\n");
    out->emit(LogLevel::Info, "", "[t] INFO next\r\n");
    EXPECT_EQ(tapmira::testing::read_bytes(file),
              "[t] INFO first\r\n"
              "[t] INFO c\r\n"
              "[t] INFO after\r\n"
              "[t] INFO next\r\n");
}

TEST(RotatingFileOnAFullDisk, LineRefusedWholeAddsNoBlankLine) {
    tapmira::testing::TempDir dir;
    fs::path file = dir.path() / "server_log.txt";
    auto out = RotatingFileOutput::open(file);
    ASSERT_TRUE(out);
    out->emit(LogLevel::Info, "", "one\r\n");
    {
        FileSizeLimit full(5);
        ASSERT_TRUE(full.ok());
        out->emit(LogLevel::Info, "", "lost\r\n");
    }
    out->emit(LogLevel::Info, "", "two\r\n");
    EXPECT_EQ(tapmira::testing::read_bytes(file), "one\r\ntwo\r\n");
}
