// The demo's driver: plays a catalog as a user would on a display nobody
// watches. It starts the player, waits until the main movie and its first
// page are on the screen, saves a screenshot of the window (BMP), closes the
// window with the system's close command and exits with the player's exit code.
//
//   demo-driver <catalog.exe> <screenshot.bmp> <trace file>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/player.h"

namespace {

using namespace tessaly::test;

// The screen's pixels under the window, bottom-up 24-bit rows, as a BMP file.
bool SaveWindowBitmap(HWND Window, const std::wstring& File) {
    RECT Area{};
    GetWindowRect(Window, &Area);
    const int Width = Area.right - Area.left, Height = Area.bottom - Area.top;
    if (Width <= 0 || Height <= 0) return false;
    HDC Screen = GetDC(nullptr);
    HDC Memory = CreateCompatibleDC(Screen);
    HBITMAP Bitmap = CreateCompatibleBitmap(Screen, Width, Height);
    HGDIOBJ Previous = SelectObject(Memory, Bitmap);
    BitBlt(Memory, 0, 0, Width, Height, Screen, Area.left, Area.top, SRCCOPY);
    SelectObject(Memory, Previous);

    BITMAPINFOHEADER Header{};
    Header.biSize = sizeof Header;
    Header.biWidth = Width;
    Header.biHeight = Height;
    Header.biPlanes = 1;
    Header.biBitCount = 24;
    Header.biCompression = BI_RGB;
    const int Stride = (Width * 3 + 3) & ~3;
    std::vector<uint8_t> Pixels(static_cast<size_t>(Stride) * Height);
    const int Rows =
        GetDIBits(Memory, Bitmap, 0, Height, Pixels.data(), reinterpret_cast<BITMAPINFO*>(&Header), DIB_RGB_COLORS);
    DeleteObject(Bitmap);
    DeleteDC(Memory);
    ReleaseDC(nullptr, Screen);
    if (Rows != Height) return false;

    BITMAPFILEHEADER FileHeader{};
    FileHeader.bfType = 0x4D42;
    FileHeader.bfOffBits = sizeof FileHeader + sizeof Header;
    FileHeader.bfSize = FileHeader.bfOffBits + static_cast<DWORD>(Pixels.size());
    std::ofstream Out(std::filesystem::path(File), std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(&FileHeader), sizeof FileHeader);
    Out.write(reinterpret_cast<const char*>(&Header), sizeof Header);
    Out.write(reinterpret_cast<const char*>(Pixels.data()), static_cast<std::streamsize>(Pixels.size()));
    return static_cast<bool>(Out);
}

int Fail(const char* Reason) {
    std::fprintf(stderr, "demo-driver: %s\n", Reason);
    return 3;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return Fail("usage: demo-driver <catalog.exe> <screenshot.bmp> <trace file>");
    const std::wstring Catalog = argv[1], Screenshot = argv[2], Trace = argv[3];
    DeleteFileW(Trace.c_str());
    PlayerProcess Player(Catalog, Trace);
    HWND Window = Player.WaitForMainWindow(20000);
    if (Window == nullptr) return Fail("the player showed no window");
    const bool PageShown = WaitUntil(
        [&] {
            auto Records = ReadTrace(Trace);
            return FindTrace(Records, "movie", {}, {{"layer", "0"}}).has_value() &&
                   FindTrace(Records, "movie", {}, {{"layer", "1"}}).has_value();
        },
        20000);
    if (!PageShown) return Fail("the main movie and its first page were not shown");
    // Let the page's first frames reach the screen before it is photographed.
    WaitUntil([] { return false; }, 1500);
    if (!SaveWindowBitmap(Window, Screenshot)) return Fail("could not save the screenshot");
    PostMessageW(Window, WM_SYSCOMMAND, SC_CLOSE, 0);
    auto Code = Player.WaitForExit(20000);
    if (!Code) return Fail("the player did not end after its window was closed");
    std::printf("demo-driver: the player ended with exit code %lu\n", *Code);
    return static_cast<int>(*Code);
}
