// The shell's handler for the test's own document type: writes the command
// line it was started with into the file that TESSALY_SHELL_RECORD names, so
// a test sees what the player handed to the shell. The record appears whole:
// it is written beside its place and then moved there, so a test that sees
// the file can read it at once.
#include <windows.h>

#include <string>

int wmain() {
    wchar_t Record[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"TESSALY_SHELL_RECORD", Record, MAX_PATH) == 0) return 2;
    const std::wstring Partial = std::wstring(Record) + L".part";
    HANDLE File = CreateFileW(Partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (File == INVALID_HANDLE_VALUE) return 3;
    const wchar_t* Line = GetCommandLineW();
    DWORD Written = 0;
    const BOOL Wrote = WriteFile(File, Line, static_cast<DWORD>(lstrlenW(Line) * sizeof(wchar_t)), &Written, nullptr);
    CloseHandle(File);
    if (!Wrote) return 4;
    return MoveFileExW(Partial.c_str(), Record, MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
