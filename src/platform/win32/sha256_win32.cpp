#include "platform/win32/sha256_win32.h"

#include <memory>
#include <string>
#include <vector>

namespace tapmira {
namespace {

class BCryptSha256 final : public Sha256 {
  public:
    BCryptSha256(UniqueAlgorithm algorithm, std::vector<UCHAR> object, UniqueHash hash)
        : algorithm_(std::move(algorithm)), object_(std::move(object)), hash_(std::move(hash)) {}
    ~BCryptSha256() override { hash_.reset(); }  // before the object memory it lives in
    Status add(const void* data, std::size_t size) override {
        auto* p = static_cast<const UCHAR*>(data);
        while (size > 0) {
            const ULONG n = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
            NTSTATUS st = BCryptHashData(hash_.get(), const_cast<PUCHAR>(p), n, 0);
            if (!BCRYPT_SUCCESS(st)) return status_failure("BCryptHashData", st);
            p += n;
            size -= n;
        }
        return Status::done();
    }
    Status finish(Sha256Value& out) override {
        NTSTATUS st = BCryptFinishHash(hash_.get(), out.data(), static_cast<ULONG>(out.size()), 0);
        if (!BCRYPT_SUCCESS(st)) return status_failure("BCryptFinishHash", st);
        return Status::done();
    }
    static Status status_failure(const char* call, NTSTATUS st) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s: NTSTATUS 0x%08lX", call,
                      static_cast<unsigned long>(st));
        return Status::failed(buf);
    }

  private:
    UniqueAlgorithm algorithm_;
    std::vector<UCHAR> object_;
    UniqueHash hash_;
};

}  // namespace

Status BCryptDigests::sha256(std::unique_ptr<Sha256>& out) {
    UniqueAlgorithm algorithm;
    NTSTATUS st = BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(st)) return BCryptSha256::status_failure("BCryptOpenAlgorithmProvider", st);
    DWORD object_size = 0;
    ULONG got = 0;
    st = BCryptGetProperty(algorithm.get(), BCRYPT_OBJECT_LENGTH,
                           reinterpret_cast<PUCHAR>(&object_size), sizeof object_size, &got, 0);
    if (!BCRYPT_SUCCESS(st)) return BCryptSha256::status_failure("BCryptGetProperty", st);
    std::vector<UCHAR> object(object_size);
    UniqueHash hash;
    st = BCryptCreateHash(algorithm.get(), hash.put(), object.data(), object_size, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(st)) return BCryptSha256::status_failure("BCryptCreateHash", st);
    out = std::make_unique<BCryptSha256>(std::move(algorithm), std::move(object), std::move(hash));
    return Status::done();
}

}  // namespace tapmira
