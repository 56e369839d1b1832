#pragma once
// SHA-256 by the system's own cryptography.
#include <array>
#include <cstddef>
#include <memory>

#include "base/status.h"

namespace tapmira {

using Sha256Value = std::array<unsigned char, 32>;

class Sha256 {
  public:
    virtual ~Sha256() = default;
    virtual Status add(const void* data, std::size_t size) = 0;
    // The digest of everything added; the object is spent afterwards.
    virtual Status finish(Sha256Value& out) = 0;
};

class Digests {
  public:
    virtual ~Digests() = default;
    virtual Status sha256(std::unique_ptr<Sha256>& out) = 0;
};

}  // namespace tapmira
