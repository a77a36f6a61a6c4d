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
    RECT area{};
    GetWindowRect(Window, &area);
    const int width = area.right - area.left, height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
    SelectObject(memory, previous);

    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    const int stride = (width * 3 + 3) & ~3;
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height);
    const int rows =
        GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (rows != height) return false;

    BITMAPFILEHEADER fileHeader{};
    fileHeader.bfType = 0x4D42;
    fileHeader.bfOffBits = sizeof fileHeader + sizeof header;
    fileHeader.bfSize = fileHeader.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(std::filesystem::path(File), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&fileHeader), sizeof fileHeader);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    return static_cast<bool>(out);
}

int Fail(const char* Reason) {
    std::fprintf(stderr, "demo-driver: %s\n", Reason);
    return 3;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return Fail("usage: demo-driver <catalog.exe> <screenshot.bmp> <trace file>");
    const std::wstring catalog = argv[1], screenshot = argv[2], trace = argv[3];
    DeleteFileW(trace.c_str());
    PlayerProcess player(catalog, trace);
    HWND window = player.WaitForMainWindow(20000);
    if (window == nullptr) return Fail("the player showed no window");
    const bool pageShown = WaitUntil(
        [&] {
            auto records = ReadTrace(trace);
            return FindTrace(records, "movie", {}, {{"layer", "0"}}).has_value() &&
                   FindTrace(records, "movie", {}, {{"layer", "1"}}).has_value();
        },
        20000);
    if (!pageShown) return Fail("the main movie and its first page were not shown");
    // Let the page's first frames reach the screen before it is photographed.
    WaitUntil([] { return false; }, 1500);
    if (!SaveWindowBitmap(window, screenshot)) return Fail("could not save the screenshot");
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    auto code = player.WaitForExit(20000);
    if (!code) return Fail("the player did not end after its window was closed");
    std::printf("demo-driver: the player ended with exit code %lu\n", *code);
    return static_cast<int>(*code);
}
