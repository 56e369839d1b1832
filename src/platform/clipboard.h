#pragma once
// The clipboard and the global memory block it takes, mirroring the system calls.
#include <cstddef>
#include <cstdint>

namespace tapmira {

using GlobalBlock = std::uintptr_t;  // an HGLOBAL's value; 0 is none

inline constexpr unsigned CF_UNICODETEXT_FORMAT = 13;
inline constexpr unsigned GMEM_MOVEABLE_FLAG = 2;

class ClipboardApi {
  public:
    virtual ~ClipboardApi() = default;
    virtual GlobalBlock global_alloc(unsigned flags, std::size_t bytes) = 0;
    virtual void* global_lock(GlobalBlock block) = 0;
    virtual void global_unlock(GlobalBlock block) = 0;
    virtual void global_free(GlobalBlock block) = 0;
    // Opens the clipboard for a window of the receiver's own, so that emptying it makes that
    // window the owner and the data can be set.
    virtual bool open_clipboard() = 0;
    virtual bool empty_clipboard() = 0;
    // On success the block belongs to the clipboard.
    virtual bool set_clipboard_data(unsigned format, GlobalBlock block) = 0;
    virtual bool close_clipboard() = 0;
};

}  // namespace tapmira
