#include "platform/win32/screen_capture_win32.h"

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <string>

#include "platform/system.h"
#include "platform/win32/win32_util.h"

namespace tapmira {
namespace {

// The virtual screen copied into a top-down 32-bit DIB section.
struct ScreenCopy {
    UniqueBitmap bitmap;
    void* bits = nullptr;
    int width = 0, height = 0;
};

Status copy_virtual_screen(ScreenCopy& c) {
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    c.width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    c.height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (c.width <= 0 || c.height <= 0) return Status::failed("no screen to capture");
    WindowDC screen(nullptr);
    if (!screen) return Status::failed("GetDC failed");
    UniqueDC memory(CreateCompatibleDC(screen.get()));
    if (!memory) return last_error_status("CreateCompatibleDC ");
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = c.width;
    bi.bmiHeader.biHeight = -c.height;  // top-down rows, as WIC expects them
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    c.bitmap.reset(CreateDIBSection(screen.get(), &bi, DIB_RGB_COLORS, &c.bits, nullptr, 0));
    if (!c.bitmap || !c.bits) return last_error_status("CreateDIBSection ");
    // Deselected before the memory DC goes, so the bitmap outlives it clean.
    SelectedObject selected(memory.get(), c.bitmap.get());
    if (!BitBlt(memory.get(), 0, 0, c.width, c.height, screen.get(), x, y, SRCCOPY | CAPTUREBLT)) {
        return last_error_status("BitBlt ");
    }
    GdiFlush();
    return Status::done();
}

Status encode_png(const ScreenCopy& c, const std::wstring& path, bool& file_made) {
    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, factory.put_void());
    if (FAILED(hr)) return hresult_failure("CoCreateInstance(WICImagingFactory)", hr);
    ComPtr<IWICStream> stream;
    if (FAILED(hr = factory->CreateStream(stream.put())))
        return hresult_failure("CreateStream", hr);
    if (FAILED(hr = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE))) {
        return hresult_failure("InitializeFromFilename", hr);
    }
    file_made = true;
    ComPtr<IWICBitmapEncoder> encoder;
    if (FAILED(hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put()))) {
        return hresult_failure("CreateEncoder", hr);
    }
    if (FAILED(hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)))
        return hresult_failure("Initialize", hr);
    ComPtr<IWICBitmapFrameEncode> frame;
    if (FAILED(hr = encoder->CreateNewFrame(frame.put(), nullptr)))
        return hresult_failure("CreateNewFrame", hr);
    if (FAILED(hr = frame->Initialize(nullptr))) return hresult_failure("Frame Initialize", hr);
    if (FAILED(hr = frame->SetSize(static_cast<UINT>(c.width), static_cast<UINT>(c.height)))) {
        return hresult_failure("SetSize", hr);
    }
    // The screen's fourth byte is no alpha: BGR with padding, so the PNG comes out opaque.
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
    if (FAILED(hr = frame->SetPixelFormat(&format))) return hresult_failure("SetPixelFormat", hr);
    const UINT stride = static_cast<UINT>(c.width) * 4;
    const UINT size = stride * static_cast<UINT>(c.height);
    if (IsEqualGUID(format, GUID_WICPixelFormat32bppBGR)) {
        hr = frame->WritePixels(static_cast<UINT>(c.height), stride, size,
                                static_cast<BYTE*>(c.bits));
        if (FAILED(hr)) return hresult_failure("WritePixels", hr);
    } else {
        // The encoder wants another layout: let WIC convert from a bitmap over our pixels.
        ComPtr<IWICBitmap> bitmap;
        hr = factory->CreateBitmapFromMemory(
            static_cast<UINT>(c.width), static_cast<UINT>(c.height), GUID_WICPixelFormat32bppBGR,
            stride, size, static_cast<BYTE*>(c.bits), bitmap.put());
        if (FAILED(hr)) return hresult_failure("CreateBitmapFromMemory", hr);
        if (FAILED(hr = frame->WriteSource(bitmap.get(), nullptr)))
            return hresult_failure("WriteSource", hr);
    }
    if (FAILED(hr = frame->Commit())) return hresult_failure("Frame Commit", hr);
    if (FAILED(hr = encoder->Commit())) return hresult_failure("Commit", hr);
    return Status::done();
}

}  // namespace

Status Win32ScreenCapture::save_png(const std::string& path) {
    ComScope com(COINIT_MULTITHREADED);
    const std::wstring wide = from_utf8(path);
    ScreenCopy copy;
    Status status = copy_virtual_screen(copy);
    bool file_made = false;
    if (status.ok()) status = encode_png(copy, wide, file_made);
    // The encoder objects are released by now. Only a file this call made goes: a capture of
    // the same second may own one of the same name.
    if (!status.ok() && file_made) DeleteFileW(wide.c_str());
    return status;
}

}  // namespace tapmira
