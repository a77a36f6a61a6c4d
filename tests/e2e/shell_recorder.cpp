// The shell's handler for the test's own document type: writes the command
// line it was started with into the file that TESSALY_SHELL_RECORD names, so
// a test sees what the player handed to the shell.
#include <windows.h>

int wmain() {
    wchar_t Record[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"TESSALY_SHELL_RECORD", Record, MAX_PATH) == 0) return 2;
    HANDLE File = CreateFileW(Record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (File == INVALID_HANDLE_VALUE) return 3;
    const wchar_t* Line = GetCommandLineW();
    DWORD Written = 0;
    WriteFile(File, Line, static_cast<DWORD>(lstrlenW(Line) * sizeof(wchar_t)), &Written, nullptr);
    CloseHandle(File);
    return 0;
}
