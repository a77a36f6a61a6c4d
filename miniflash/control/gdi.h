// Owners of the GDI objects the drawing code makes: objects deleted, memory
// device contexts deleted, selections and saved device states restored,
// paints ended; and painting a window through an off-screen bitmap.
#pragma once

#include <windows.h>

#include <algorithm>
#include <utility>

namespace miniflash {

// A pen, brush, font, bitmap or region, deleted with DeleteObject.
template <typename Handle>
class GdiObject {
  public:
    explicit GdiObject(Handle Object = nullptr) : object_(Object) {}
    GdiObject(GdiObject&& Other) noexcept : object_(std::exchange(Other.object_, nullptr)) {}
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    ~GdiObject() {
        if (object_) DeleteObject(object_);
    }
    Handle Get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    Handle object_;
};

// A memory device context compatible with another, deleted with DeleteDC.
class MemoryDc {
  public:
    explicit MemoryDc(HDC Like) : dc_(CreateCompatibleDC(Like)) {}
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    ~MemoryDc() {
        if (dc_) DeleteDC(dc_);
    }
    HDC Get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }

  private:
    HDC dc_;
};

// An object selected into a device context until the scope ends.
class Selection {
  public:
    Selection(HDC Dc, HGDIOBJ Object) : dc_(Dc), old_(SelectObject(Dc, Object)) {}
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    ~Selection() { SelectObject(dc_, old_); }

  private:
    HDC dc_;
    HGDIOBJ old_;
};

// The state of a device context (clip region, transform, mode), restored when the scope ends.
class SavedDc {
  public:
    explicit SavedDc(HDC Dc) : dc_(Dc), saved_(SaveDC(Dc)) {}
    SavedDc(const SavedDc&) = delete;
    SavedDc& operator=(const SavedDc&) = delete;
    ~SavedDc() {
        if (saved_) RestoreDC(dc_, saved_);
    }

  private:
    HDC dc_;
    int saved_;
};

// A window's (or the screen's) device context, released with ReleaseDC.
class WindowDc {
  public:
    explicit WindowDc(HWND Window) : window_(Window), dc_(GetDC(Window)) {}
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    ~WindowDc() {
        if (dc_) ReleaseDC(window_, dc_);
    }
    HDC Get() const { return dc_; }

  private:
    HWND window_;
    HDC dc_;
};

// A window's paint from BeginPaint to EndPaint: the update region is
// validated when the scope ends, whatever happened while drawing.
class WindowPaint {
  public:
    explicit WindowPaint(HWND Window) : window_(Window), dc_(BeginPaint(Window, &info_)) {}
    WindowPaint(const WindowPaint&) = delete;
    WindowPaint& operator=(const WindowPaint&) = delete;
    ~WindowPaint() { EndPaint(window_, &info_); }
    HDC Get() const { return dc_; }

  private:
    HWND window_;
    PAINTSTRUCT info_{};
    HDC dc_;
};

// Answers WM_PAINT through a bitmap of the client's size: Draw(Dc, Client)
// draws into the bitmap, which is then copied to the window at once, so the
// window never shows a half-drawn frame. When Draw throws, every GDI object
// made here is deleted and the paint ended before the exception goes on.
template <typename DrawFunction>
void PaintThroughBitmap(HWND Window, DrawFunction&& Draw) {
    const WindowPaint Paint(Window);
    if (!Paint.Get()) return;
    RECT Client{};
    GetClientRect(Window, &Client);
    const MemoryDc Memory(Paint.Get());
    const GdiObject<HBITMAP> Bitmap(
        CreateCompatibleBitmap(Paint.Get(), std::max<LONG>(1, Client.right), std::max<LONG>(1, Client.bottom)));
    if (!Memory || !Bitmap) return;
    const Selection Selected(Memory.Get(), Bitmap.Get());
    Draw(Memory.Get(), Client);
    BitBlt(Paint.Get(), 0, 0, Client.right, Client.bottom, Memory.Get(), 0, 0, SRCCOPY);
}

}  // namespace miniflash
