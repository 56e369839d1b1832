#include "platform/win32/tray_win32.h"

#include <wincodec.h>
#include <windowsx.h>

#include <vector>

#include "platform/system.h"

namespace tapmira {

namespace {

std::vector<std::uint8_t> as_rgba(const Image& image) {
    if (image.channels == 4) return image.pixels;
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
    for (std::size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
        out.insert(out.end(), {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], 255});
    }
    return out;
}

// Scaled to size x size, as top-down BGRA rows.
bool scaled_bgra(const Image& image, int size, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> rgba = as_rgba(image);
    const auto w = static_cast<UINT>(image.width), h = static_cast<UINT>(image.height);
    if (w == 0 || h == 0 || rgba.size() != static_cast<std::size_t>(w) * h * 4) return false;
    ComScope com(COINIT_APARTMENTTHREADED);
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICBitmap> bitmap;
    ComPtr<IWICBitmapScaler> scaler;
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, factory.put_void())) ||
        FAILED(factory->CreateBitmapFromMemory(w, h, GUID_WICPixelFormat32bppRGBA, w * 4,
                                               static_cast<UINT>(rgba.size()), rgba.data(),
                                               bitmap.put())) ||
        FAILED(factory->CreateBitmapScaler(scaler.put())) ||
        FAILED(scaler->Initialize(bitmap.get(), static_cast<UINT>(size), static_cast<UINT>(size),
                                  WICBitmapInterpolationModeFant)) ||
        FAILED(factory->CreateFormatConverter(converter.put())) ||
        FAILED(converter->Initialize(scaler.get(), GUID_WICPixelFormat32bppBGRA,
                                     WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom))) {
        return false;
    }
    out.assign(static_cast<std::size_t>(size) * size * 4, 0);
    return SUCCEEDED(converter->CopyPixels(nullptr, static_cast<UINT>(size) * 4,
                                           static_cast<UINT>(out.size()), out.data()));
}

UniqueIcon icon_from_bgra(const std::vector<std::uint8_t>& bgra, int size) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = size;
    bi.bmiHeader.biHeight = -size;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    UniqueBitmap color(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!color || !bits) return {};
    std::copy(bgra.begin(), bgra.end(), static_cast<std::uint8_t*>(bits));
    // The alpha channel decides; the mask is all zeros (word-aligned rows).
    std::vector<std::uint8_t> zeros(static_cast<std::size_t>((size + 15) / 16 * 2) * size, 0);
    UniqueBitmap mask(CreateBitmap(size, size, 1, 1, zeros.data()));
    if (!mask) return {};
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask.get();
    info.hbmColor = color.get();
    return UniqueIcon(CreateIconIndirect(&info));
}

// Menu text draws "&" as the mnemonic underline: double it to show the title as written.
std::wstring menu_text(const std::string& title) {
    std::wstring out;
    for (wchar_t c : from_utf8(title)) {
        out += c;
        if (c == L'&') out += L'&';
    }
    return out;
}

UINT icon_id(const std::string& name) {
    // The shell knows an icon by window and number: the number is made from the name. Its
    // callbacks carry the number in 16 bits.
    UINT h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    h &= 0xFFFF;
    return h ? h : 1;
}

}  // namespace

UniqueIcon icon_from_image(const Image& image, int size) {
    if (size <= 0 || size > 1024) return {};
    std::vector<std::uint8_t> bgra;
    if (!scaled_bgra(image, size, bgra)) return {};
    return icon_from_bgra(bgra, size);
}

int small_icon_size(HWND window, UINT dpi) {
    // Per-monitor DPI calls (Windows 10 1607 and later) looked up, not imported.
    using DpiForWindow = UINT(WINAPI*)(HWND);
    using MetricsForDpi = int(WINAPI*)(int, UINT);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    static const auto dpi_for_window = reinterpret_cast<DpiForWindow>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
    static const auto metrics_for_dpi = reinterpret_cast<MetricsForDpi>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetSystemMetricsForDpi")));
    if (dpi == 0 && dpi_for_window && window) dpi = dpi_for_window(window);
    if (dpi != 0 && metrics_for_dpi) {
        int size = metrics_for_dpi(SM_CXSMICON, dpi);
        if (size > 0) return size;
    }
    int size = GetSystemMetrics(SM_CXSMICON);
    return size > 0 ? size : 16;
}

Win32Tray::Win32Tray(HiddenWindowLoop& loop) : loop_(loop) {
    loop_.on_message(WM_TRAY_CALLBACK, [this](WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
        on_callback(wp, lp);
        return 0;
    });
    // Explorer (re)started: the icons it had are gone; add ours again with its current state.
    const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    if (taskbar_created) {
        loop_.on_message(taskbar_created, [this](WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (wanted_) {
                added_ = false;
                readd();
            }
            return 0;
        });
    }
    loop_.on_message(WM_DPICHANGED, [this](WPARAM wp, LPARAM) -> std::optional<LRESULT> {
        if (wanted_) update_icon(LOWORD(wp));
        return std::nullopt;  // the default handling follows
    });
}

NOTIFYICONDATAW Win32Tray::data() const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = loop_.window();
    nid.uID = id_;
    return nid;
}

Status Win32Tray::add(const TrayIconLook& look, TrayEvents& events) {
    if (!loop_.ensure_window()) return Status::failed("no window for the tray icon");
    if (added_) return Status::done();
    events_ = &events;
    look_ = look;
    id_ = icon_id(look.name);
    icon_ = icon_from_image(look_.image, small_icon_size(loop_.window()));
    wanted_ = true;
    return shell_add();
}

Status Win32Tray::shell_add() {
    NOTIFYICONDATAW nid = data();
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    nid.uCallbackMessage = WM_TRAY_CALLBACK;
    nid.hIcon = icon_ ? icon_.get() : LoadIconW(nullptr, IDI_APPLICATION);
    lstrcpynW(nid.szTip, from_utf8(look_.tooltip).c_str(), ARRAYSIZE(nid.szTip));
    if (!Shell_NotifyIconW(NIM_ADD, &nid)) {
        // Also when an earlier icon of ours is still there (the shell missed a removal).
        if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) return last_error_status();
    }
    nid.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &nid);
    added_ = true;
    return Status::done();
}

void Win32Tray::readd() {
    // A shell that has just announced itself may not take icons yet: try again shortly.
    if (!wanted_ || added_) return;
    if (!shell_add().ok()) loop_.post_after(std::chrono::seconds(2), [this] { readd(); });
}

void Win32Tray::update_icon(UINT dpi) {
    UniqueIcon icon = icon_from_image(look_.image, small_icon_size(loop_.window(), dpi));
    if (!icon) return;
    icon_ = std::move(icon);
    if (!added_) return;
    NOTIFYICONDATAW nid = data();
    nid.uFlags = NIF_ICON;
    nid.hIcon = icon_.get();
    Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void Win32Tray::remove() {
    wanted_ = false;
    if (!added_) return;
    NOTIFYICONDATAW nid = data();
    Shell_NotifyIconW(NIM_DELETE, &nid);
    added_ = false;
}

Status Win32Tray::show_balloon(const Balloon& balloon) {
    if (!added_) return Status::failed("the icon is not in the notification area");
    NOTIFYICONDATAW nid = data();
    nid.uFlags = NIF_INFO;
    lstrcpynW(nid.szInfoTitle, from_utf8(balloon.title).c_str(), ARRAYSIZE(nid.szInfoTitle));
    // Wine clips about one wide glyph off the end of a balloon's text; a trailing full-width
    // space, which nobody sees, is what it cuts then.
    lstrcpynW(nid.szInfo, (from_utf8(balloon.text) + L"\u3000").c_str(), ARRAYSIZE(nid.szInfo));
    nid.dwInfoFlags =
        (balloon.kind == Balloon::Kind::Warning ? NIIF_WARNING : NIIF_INFO) | NIIF_NOSOUND;
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) {
        return last_error_status();
    }
    return Status::done();
}

void Win32Tray::on_callback(WPARAM wp, LPARAM lp) {
    if (!events_ || HIWORD(lp) != id_) return;
    switch (LOWORD(lp)) {
        case WM_CONTEXTMENU:
            show_menu(GET_X_LPARAM(wp), GET_Y_LPARAM(wp));
            break;
        case NIN_SELECT:
        case NIN_KEYSELECT: {
            // A double click, and Enter on the icon, can report the selection twice: one run.
            const DWORD now = GetTickCount();
            if (selected_once_ && now - last_select_ < GetDoubleClickTime()) break;
            selected_once_ = true;
            last_select_ = now;
            events_->pick_default();
            break;
        }
        case NIN_BALLOONUSERCLICK:
            events_->balloon_clicked();
            break;
        default:
            break;
    }
}

void Win32Tray::show_menu(int x, int y) {
    if (in_menu_) return;
    const std::vector<TrayMenuEntry> entries = events_->menu_entries();
    UniqueMenu menu(CreatePopupMenu());
    if (!menu) return;
    for (const TrayMenuEntry& e : entries) {
        if (e.separator) {
            AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
            continue;
        }
        const std::wstring text = menu_text(e.title);
        AppendMenuW(menu.get(), MF_STRING | (e.checked ? MF_CHECKED : MF_UNCHECKED), e.id + 1,
                    text.c_str());
        if (e.is_default) SetMenuDefaultItem(menu.get(), static_cast<UINT>(e.id + 1), FALSE);
    }
    HWND window = loop_.window();
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(window);
    UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON;
    flags |= GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    in_menu_ = true;
    const UINT picked =
        static_cast<UINT>(TrackPopupMenuEx(menu.get(), flags, x, y, window, nullptr));
    in_menu_ = false;
    PostMessageW(window, WM_NULL, 0, 0);
    if (picked > 0) events_->pick(picked - 1);
}

}  // namespace tapmira
