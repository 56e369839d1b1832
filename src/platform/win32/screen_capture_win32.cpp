#include "platform/win32/screen_capture_win32.h"

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/system.h"
#include "platform/win32/win32_util.h"

namespace tapmira {
namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string hresult_text(const char* what, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = std::string(what) + " HRESULT " + code;
    std::string system = win32_error_text(static_cast<unsigned long>(hr));
    // "[WinError N] text": keep the text only.
    if (auto at = system.find("] "); at != std::string::npos) text += ": " + system.substr(at + 2);
    return text;
}

void check_hr(const char* what, HRESULT hr) {
    if (FAILED(hr)) throw Failure(hresult_text(what, hr));
}

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }
    T** put() {
        reset();
        return &p_;
    }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// GDI objects of one capture, released in reverse order.
struct ScreenCopy {
    HDC screen = nullptr;
    HDC memory = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    void* bits = nullptr;
    int width = 0, height = 0;

    ScreenCopy() = default;
    ScreenCopy(const ScreenCopy&) = delete;
    ScreenCopy& operator=(const ScreenCopy&) = delete;
    ~ScreenCopy() {
        if (previous) SelectObject(memory, previous);
        if (bitmap) DeleteObject(bitmap);
        if (memory) DeleteDC(memory);
        if (screen) ReleaseDC(nullptr, screen);
    }
};

void copy_virtual_screen(ScreenCopy& c) {
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    c.width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    c.height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (c.width <= 0 || c.height <= 0) throw Failure("no screen to capture");
    c.screen = GetDC(nullptr);
    if (!c.screen) throw Failure("GetDC failed");
    c.memory = CreateCompatibleDC(c.screen);
    if (!c.memory) throw Failure("CreateCompatibleDC " + win32_error_text(GetLastError()));
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = c.width;
    bi.bmiHeader.biHeight = -c.height;  // top-down rows, as WIC expects them
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    c.bitmap = CreateDIBSection(c.screen, &bi, DIB_RGB_COLORS, &c.bits, nullptr, 0);
    if (!c.bitmap || !c.bits) throw Failure("CreateDIBSection " + win32_error_text(GetLastError()));
    c.previous = SelectObject(c.memory, c.bitmap);
    if (!BitBlt(c.memory, 0, 0, c.width, c.height, c.screen, x, y, SRCCOPY | CAPTUREBLT)) {
        throw Failure("BitBlt " + win32_error_text(GetLastError()));
    }
    GdiFlush();
}

void encode_png(const ScreenCopy& c, const std::wstring& path, bool& file_made) {
    ComPtr<IWICImagingFactory> factory;
    check_hr("CoCreateInstance(WICImagingFactory)",
             CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(factory.put())));
    ComPtr<IWICStream> stream;
    check_hr("CreateStream", factory->CreateStream(stream.put()));
    check_hr("InitializeFromFilename", stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE));
    file_made = true;
    ComPtr<IWICBitmapEncoder> encoder;
    check_hr("CreateEncoder", factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put()));
    check_hr("Initialize", encoder->Initialize(stream.get(), WICBitmapEncoderNoCache));
    ComPtr<IWICBitmapFrameEncode> frame;
    check_hr("CreateNewFrame", encoder->CreateNewFrame(frame.put(), nullptr));
    check_hr("Frame Initialize", frame->Initialize(nullptr));
    check_hr("SetSize", frame->SetSize(static_cast<UINT>(c.width), static_cast<UINT>(c.height)));
    // The screen's fourth byte is no alpha: BGR with padding, so the PNG comes out opaque.
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
    check_hr("SetPixelFormat", frame->SetPixelFormat(&format));
    const UINT stride = static_cast<UINT>(c.width) * 4;
    const UINT size = stride * static_cast<UINT>(c.height);
    if (IsEqualGUID(format, GUID_WICPixelFormat32bppBGR)) {
        check_hr("WritePixels", frame->WritePixels(static_cast<UINT>(c.height), stride, size,
                                                   static_cast<BYTE*>(c.bits)));
    } else {
        // The encoder wants another layout: let WIC convert from a bitmap over our pixels.
        ComPtr<IWICBitmap> bitmap;
        check_hr("CreateBitmapFromMemory",
                 factory->CreateBitmapFromMemory(static_cast<UINT>(c.width), static_cast<UINT>(c.height),
                                                 GUID_WICPixelFormat32bppBGR, stride, size,
                                                 static_cast<BYTE*>(c.bits), bitmap.put()));
        check_hr("WriteSource", frame->WriteSource(bitmap.get(), nullptr));
    }
    check_hr("Frame Commit", frame->Commit());
    check_hr("Commit", encoder->Commit());
}

}  // namespace

CallStatus Win32ScreenCapture::save_png(const std::string& path) {
    ComScope com(COINIT_MULTITHREADED);
    const std::wstring wide = from_utf8(path);
    bool file_made = false;
    try {
        ScreenCopy copy;
        copy_virtual_screen(copy);
        encode_png(copy, wide, file_made);
        return CallStatus::done();
    } catch (const Failure& e) {
        // The encoder objects are released by now. Only a file this call made goes: a
        // capture of the same second may own one of the same name.
        if (file_made) DeleteFileW(wide.c_str());
        return CallStatus::failed(e.what());
    }
}

}  // namespace tapmira
