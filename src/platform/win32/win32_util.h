#pragma once
#include <windows.h>
#include <objbase.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "base/status.h"
#include "platform/system.h"

namespace tapmira {

// "[WinError N] system text", the way the error is shown to the user and in the log.
std::string win32_error_text(unsigned long code);

// The kind of failure a Win32 error code reports.
StatusCode status_code_of_win32(unsigned long code);
// A failed call's status from its Win32 error: the code by the error's kind and the text
// "<before>[WinError N] system text<after>".
Status win32_failure(unsigned long code, std::string_view before = {}, std::string_view after = {});
// A failed COM call's status: "<what> HRESULT 0x8XXXXXXX: system text".
Status hresult_failure(const char* what, HRESULT hr);
// The same for the calling thread's last error, read at once.
inline Status last_error_status(std::string_view before = {}, std::string_view after = {}) {
    return win32_failure(GetLastError(), before, after);
}

// Owns one Win32 resource of type T, freed by Close when the owner lets go of it.
// `Invalid` is the value that means "nothing owned" (most kinds use null; file handles
// may also be INVALID_HANDLE_VALUE, which is never closed either).
template <typename T, auto Close, T Invalid = T{}>
class UniqueAny {
  public:
    UniqueAny() = default;
    explicit UniqueAny(T v) : v_(v) {}
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    UniqueAny(UniqueAny&& o) noexcept : v_(o.release()) {}
    UniqueAny& operator=(UniqueAny&& o) noexcept {
        reset(o.release());
        return *this;
    }
    ~UniqueAny() { reset(); }
    T get() const { return v_; }
    explicit operator bool() const { return valid(v_); }
    [[nodiscard]] T release() {
        T v = v_;
        v_ = Invalid;
        return v;
    }
    void reset(T v = Invalid) {
        if (valid(v_)) Close(v_);
        v_ = v;
    }
    // For out-parameters: frees what is held and hands out the slot.
    T* put() {
        reset();
        return &v_;
    }

  private:
    static bool valid(T v) {
        if constexpr (std::is_same_v<T, HANDLE>) {
            if (v == INVALID_HANDLE_VALUE) return false;
        }
        return v != Invalid;
    }
    T v_ = Invalid;
};

namespace detail {
inline void close_handle(HANDLE h) { CloseHandle(h); }
inline void destroy_window(HWND h) { DestroyWindow(h); }
inline void delete_dc(HDC h) { DeleteDC(h); }
inline void delete_object(HGDIOBJ h) { DeleteObject(h); }
inline void destroy_icon(HICON h) { DestroyIcon(h); }
inline void destroy_menu(HMENU h) { DestroyMenu(h); }
inline void close_key(HKEY h) { RegCloseKey(h); }
inline void local_free(void* p) { LocalFree(p); }
inline void co_task_mem_free(void* p) { CoTaskMemFree(p); }
}  // namespace detail

using UniqueHandle = UniqueAny<HANDLE, &detail::close_handle>;
using UniqueWindow = UniqueAny<HWND, &detail::destroy_window>;
// A DC from CreateCompatibleDC / CreateDC (GetDC's needs ReleaseDC: see WindowDC).
using UniqueDC = UniqueAny<HDC, &detail::delete_dc>;
using UniqueGdiObject = UniqueAny<HGDIOBJ, &detail::delete_object>;
using UniqueBitmap = UniqueAny<HBITMAP, &detail::delete_object>;
using UniqueIcon = UniqueAny<HICON, &detail::destroy_icon>;
using UniqueMenu = UniqueAny<HMENU, &detail::destroy_menu>;
using UniqueKey = UniqueAny<HKEY, &detail::close_key>;
using UniqueLocalMemory = UniqueAny<void*, &detail::local_free>;
using UniqueCoTaskMemory = UniqueAny<void*, &detail::co_task_mem_free>;

// GetDC's DC, given back with ReleaseDC for the same window.
class WindowDC {
  public:
    explicit WindowDC(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~WindowDC() {
        if (dc_) ReleaseDC(window_, dc_);
    }
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;
    HDC get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }

  private:
    HWND window_;
    HDC dc_;
};

// An object selected into a DC, put back when the scope ends so the DC can be deleted clean.
class SelectedObject {
  public:
    SelectedObject(HDC dc, HGDIOBJ obj) : dc_(dc), old_(SelectObject(dc, obj)) {}
    ~SelectedObject() {
        if (old_ && old_ != HGDI_ERROR) SelectObject(dc_, old_);
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;
    explicit operator bool() const { return old_ && old_ != HGDI_ERROR; }

  private:
    HDC dc_;
    HGDIOBJ old_;
};

// WinHTTP (HINTERNET) and BCrypt handles get their one-line aliases in the adapters that
// include those headers, on this same template.

// A COM interface pointer, released when the owner lets go of it.
template <typename I>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ComPtr& operator=(ComPtr&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    ~ComPtr() { reset(); }
    I* get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    I** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }

  private:
    I* p_ = nullptr;
};

// COM for the calling thread, for as long as the scope lasts.
class ComScope {
  public:
    explicit ComScope(DWORD model) : hr_(CoInitializeEx(nullptr, model)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    HRESULT hr_;
};

}  // namespace tapmira
