// Owners of the GDI objects the drawing code makes: objects deleted, memory
// device contexts deleted, selections and saved device states restored.
#pragma once

#include <windows.h>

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

}  // namespace miniflash
