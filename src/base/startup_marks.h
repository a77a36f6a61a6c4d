// Start-up marks: the player names each step of its start once, when it has
// completed, as a debug string, so that a tool running it under a debugger
// (bench_player) can time the steps. Nothing is kept without a debugger.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace tessaly {

// The steps, in the order a normal start completes them.
enum class TStartupStep : uint32_t {
    Entered,            // the program's own code runs
    UnitStarted,        // the control module is mapped and the unit ready
    PackageRead,        // the package's directory is read
    ConfigurationRead,  // the configuration is applied to the window
    FirstRequest,       // the first request of the movie reached the package
    ControlActive,      // the Flash control is active in place
    WindowShown,        // the main window is shown
};

// Every mark is this text followed by the step's number.
inline constexpr char kStartupMarkPrefix[] = "tessaly startup step ";

// Marks Step the first time it is reached in this process; any thread.
inline void MarkStartup(TStartupStep Step) {
    static std::atomic<uint32_t> g_marked{0};
    const uint32_t Bit = 1u << static_cast<uint32_t>(Step);
    if ((g_marked.fetch_or(Bit) & Bit) != 0) return;
    char Text[sizeof kStartupMarkPrefix + 4] = {};
    wsprintfA(Text, "%s%u", kStartupMarkPrefix, static_cast<unsigned>(Step));
    OutputDebugStringA(Text);
}

}  // namespace tessaly
