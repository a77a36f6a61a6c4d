// tessaly.exe: starts the player-control unit, then the package reader for the
// executable's own file, the application and its main window; runs the
// message loop; and stops them in reverse order. The exit code is 0 after a
// normal close and 1 when the start failed and the window closed itself.
#include <windows.h>

#include <memory>
#include <string>

#include "app/executable.h"
#include "app/main_form.h"
#include "base/errors.h"
#include "base/handles.h"
#include "base/startup_marks.h"
#include "base/strings.h"
#include "base/thread.h"
#include "package/package.h"
#include "runtime/library_search.h"
#include "ui/application.h"
#include "unit/unit.h"

namespace {

using namespace tessaly;

// How long the player waits at its end for files still streaming.
constexpr DWORD kStreamingStopMs = 5000;

int RunPlayer() {
    // The platform starts first and stops last: the main-thread calls of the
    // streaming threads and the stream wrappers.
    InitializeMainThread();
    ScopeExit MainThreadEnd([] { FinalizeMainThread(); });
    TPlayerControlUnit Unit(GetModuleHandleW(nullptr));
    MarkStartup(TStartupStep::UnitStarted);
    TVLMBinReader PackageReader(ExecutablePath());
    TApplication Application;
    Application.Initialize();
    TEMainForm* MainForm = Application.CreateForm<TEMainForm>(PackageReader, Unit);
    Application.Run();
    // Files still streaming end now, while the Flash control they feed and its
    // module still exist; a read a thread is blocked in is cancelled. A thread
    // that still does not end in time (a read the system cannot cancel) can no
    // longer reach the main thread once it is finalized, and leaves its
    // request behind instead of releasing it: nothing it does later reaches
    // the module, which the unit unmaps after this.
    PackageReader.StopStreaming(kStreamingStopMs);
    FinalizeMainThread();
    return MainForm->FormReady() ? 0 : 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    MarkStartup(TStartupStep::Entered);
    RestrictLibrarySearchToSystem();
    try {
        return RunPlayer();
    } catch (const std::exception& Error) {
        // Only the unit's start-up checks get here: a system without urlmon or
        // user32 is told why the player cannot run.
        MessageBoxW(nullptr, AnsiToWide(Error.what()).c_str(), L"Tessaly", MB_OK | MB_ICONERROR);
        return 1;
    }
}
