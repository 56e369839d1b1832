#pragma once
// Counts the heap blocks that this thread asks for while `counting_heap` is set, by replacing
// the program's operator new: include it in one file of a test program only. Under
// AddressSanitizer its own operator new stays in place, TAPMIRA_ASAN is defined and a test
// that counts skips.
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAPMIRA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TAPMIRA_ASAN 1
#endif

namespace tapmira::testing {
inline thread_local bool counting_heap = false;
inline thread_local int heap_blocks = 0;
}  // namespace tapmira::testing

#ifndef TAPMIRA_ASAN
// Not inlined: a caller that saw the malloc and the free would take them for a mismatch.
[[gnu::noinline]] void* operator new(std::size_t n) {
    if (tapmira::testing::counting_heap) ++tapmira::testing::heap_blocks;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif
