// tessaly.exe: starts the player-control unit, then the package reader for the
// executable's own file, the application and its main window; runs the
// message loop; and stops them in reverse order. The exit code is 0 after a
// normal close and 1 when the start failed and the window closed itself.
#include <windows.h>

#include <memory>
#include <string>

#include "app/main_form.h"
#include "base/errors.h"
#include "base/handles.h"
#include "base/strings.h"
#include "base/thread.h"
#include "package/package.h"
#include "ui/application.h"
#include "unit/unit.h"

namespace {

using namespace tessaly;

// Libraries that the player loads by name at run time (urlmon.dll, user32.dll,
// the Flash module's imports) come from the system folder only, so that a DLL
// planted beside a catalog is never loaded. The function is looked up because
// systems without the loader update lack it; those at least drop the current
// folder from the search.
void RestrictLibrarySearch() {
    using TSetDefaultDllDirectories = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto restrict = reinterpret_cast<TSetDefaultDllDirectories>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (restrict == nullptr || !restrict(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryW(L"");
}

// How long the player waits at its end for files still streaming.
constexpr DWORD kStreamingStopMs = 5000;

std::wstring ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) RaiseLastOSError();
        if (length < path.size()) return path.substr(0, length);
        path.resize(path.size() * 2);
    }
}

int RunPlayer() {
    // The platform starts first and stops last: the main-thread calls of the
    // streaming threads and the stream wrappers.
    InitializeMainThread();
    ScopeExit finalizeMainThread([] { FinalizeMainThread(); });
    TPlayerControlUnit unit(GetModuleHandleW(nullptr));
    TVLMBinReader packageReader(ExecutablePath());
    TApplication application;
    application.Initialize();
    TEMainForm* mainForm = application.CreateForm<TEMainForm>(packageReader);
    application.Run();
    // Files still streaming end now, while the Flash control they feed and its
    // module still exist; a thread that does not end in time can no longer
    // reach the main thread, so nothing it does later runs after the module
    // is gone.
    packageReader.StopStreaming(kStreamingStopMs);
    FinalizeMainThread();
    return mainForm->FormReady() ? 0 : 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    RestrictLibrarySearch();
    try {
        return RunPlayer();
    } catch (const std::exception& Error) {
        // Only the unit's start-up checks get here: a system without urlmon or
        // user32 is told why the player cannot run.
        MessageBoxW(nullptr, AnsiToWide(Error.what()).c_str(), L"Tessaly", MB_OK | MB_ICONERROR);
        return 1;
    }
}
