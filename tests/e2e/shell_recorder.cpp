// The shell's handler for the test's own document type: writes the command
// line it was started with into the file that TESSALY_SHELL_RECORD names, so
// a test sees what the player handed to the shell.
#include <windows.h>

int wmain() {
    wchar_t record[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"TESSALY_SHELL_RECORD", record, MAX_PATH) == 0) return 2;
    HANDLE file = CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    const wchar_t* line = GetCommandLineW();
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(lstrlenW(line) * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
    return 0;
}
