#pragma once
// SHA-256 through BCrypt.
#include <windows.h>
#include <bcrypt.h>

#include "platform/sha256.h"
#include "platform/win32/win32_util.h"

namespace tapmira {

namespace detail {
inline void close_algorithm(BCRYPT_ALG_HANDLE h) { BCryptCloseAlgorithmProvider(h, 0); }
inline void destroy_hash(BCRYPT_HASH_HANDLE h) { BCryptDestroyHash(h); }
}  // namespace detail

using UniqueAlgorithm = UniqueAny<BCRYPT_ALG_HANDLE, &detail::close_algorithm>;
using UniqueHash = UniqueAny<BCRYPT_HASH_HANDLE, &detail::destroy_hash>;

class BCryptDigests final : public Digests {
  public:
    Status sha256(std::unique_ptr<Sha256>& out) override;
};

}  // namespace tapmira
