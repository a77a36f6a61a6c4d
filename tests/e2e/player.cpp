#include "e2e/player.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/strings.h"
#include "base/thread.h"

namespace tessaly::test {

namespace {

struct WindowSearch {
    DWORD ProcessId;
    const std::function<bool(HWND)>* Match;
    HWND Found;
};

BOOL CALLBACK VisitWindow(HWND Window, LPARAM Parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(Parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(Window, &owner);
    if (owner != search->ProcessId || !IsWindowVisible(Window) || !(*search->Match)(Window)) return TRUE;
    search->Found = Window;
    return FALSE;
}

std::string Unescape(const std::string& Text) {
    std::string plain;
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '%' && i + 2 < Text.size()) {
            plain += static_cast<char>(std::stoi(Text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            plain += Text[i];
        }
    }
    return plain;
}

}  // namespace

Catalog::Catalog(const std::vector<StoredFile>& Files, const std::wstring& PackOptions) {
    const std::wstring content = dir_.File(L"content");
    CreateDirectoryW(content.c_str(), nullptr);
    for (const auto& file : Files) WriteFileBytes(content + L"\\" + AnsiToWide(file.Name), file.Data);
    path_ = dir_.File(L"catalog.exe");
    const std::wstring command = L"\"" + ProgramFolder() + L"\\tessaly-pack.exe\" pack \"" + ProgramFolder() +
                                 L"\\tessaly.exe\" \"" + content + L"\" -o \"" + path_ + L"\" " + PackOptions;
    if (RunProgram(command) != 0) throw std::runtime_error("tessaly-pack could not pack the catalog");
}

std::wstring Catalog::BarePlayer(const TempDir& Dir) {
    const std::wstring copy = Dir.File(L"bare.exe");
    if (!CopyFileW((ProgramFolder() + L"\\tessaly.exe").c_str(), copy.c_str(), FALSE)) {
        throw std::runtime_error("cannot copy the player");
    }
    return copy;
}

std::vector<uint8_t> ConfigurationDocument(std::optional<std::wstring> State, std::optional<std::wstring> Width,
                                           std::optional<std::wstring> Height, std::optional<std::wstring> Alpha,
                                           std::optional<std::wstring> Title) {
    std::wstring text = L"<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<VLMFORM";
    auto attribute = [&text](const wchar_t* Name, const std::optional<std::wstring>& Value) {
        if (Value) text += std::wstring(L" ") + Name + L"=\"" + *Value + L"\"";
    };
    attribute(L"FormState", State);
    attribute(L"FormWidth", Width);
    attribute(L"FormHeight", Height);
    attribute(L"FormAlpha", Alpha);
    attribute(L"FormTitle", Title);
    text += L"/>\r\n";
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    for (wchar_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

PlayerProcess::PlayerProcess(const std::wstring& Executable, const std::wstring& TraceFile) {
    if (!TraceFile.empty()) SetEnvironmentVariableW(L"MINIFLASH_TRACE", TraceFile.c_str());
    std::wstring command = L"\"" + Executable + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(L"MINIFLASH_TRACE", nullptr);
    if (!started) throw std::runtime_error("cannot start the player");
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    id_ = process.dwProcessId;
}

PlayerProcess::~PlayerProcess() {
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 99);
        WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
}

HWND PlayerProcess::WaitForWindow(const std::function<bool(HWND)>& Match, DWORD TimeoutMs) const {
    WindowSearch search{id_, &Match, nullptr};
    WaitUntil(
        [&] {
            EnumWindows(VisitWindow, reinterpret_cast<LPARAM>(&search));
            return search.Found != nullptr;
        },
        TimeoutMs);
    return search.Found;
}

HWND PlayerProcess::WaitForMainWindow(DWORD TimeoutMs) const {
    return WaitForWindow(
        [](HWND Window) {
            return WindowClass(Window) != L"#32770" && (GetWindowLongW(Window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
        },
        TimeoutMs);
}

HWND PlayerProcess::WaitForMessageBox(DWORD TimeoutMs) const {
    return WaitForWindow([](HWND Window) { return WindowClass(Window) == L"#32770"; }, TimeoutMs);
}

std::optional<DWORD> PlayerProcess::WaitForExit(DWORD TimeoutMs) const {
    if (WaitForSingleObject(process_, TimeoutMs) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

std::wstring WindowText(HWND Window) {
    wchar_t text[512] = {};
    GetWindowTextW(Window, text, 512);
    return text;
}

std::wstring WindowClass(HWND Window) {
    wchar_t name[256] = {};
    GetClassNameW(Window, name, 256);
    return name;
}

std::wstring MessageBoxText(HWND Box) {
    wchar_t text[512] = {};
    GetDlgItemTextW(Box, 0xFFFF, text, 512);
    return text;
}

void DismissMessageBox(HWND Box) { PostMessageW(Box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }

COLORREF ClientPixel(HWND Window, int X, int Y) {
    POINT at{X, Y};
    ClientToScreen(Window, &at);
    HDC screen = GetDC(nullptr);
    const COLORREF color = GetPixel(screen, at.x, at.y);
    ReleaseDC(nullptr, screen);
    return color;
}

bool WaitUntil(const std::function<bool()>& Condition, DWORD TimeoutMs) {
    return PumpMessagesUntil(Condition, TimeoutMs);
}

std::vector<TraceRecord> ReadTrace(const std::wstring& File) {
    std::vector<TraceRecord> records;
    std::ifstream in(std::filesystem::path(File), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        TraceRecord record;
        words >> record.Kind;
        std::string word;
        while (words >> word) {
            const size_t equals = word.find('=');
            if (equals == std::string::npos) {
                record.Name = word;
            } else {
                record.Values[word.substr(0, equals)] = Unescape(word.substr(equals + 1));
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::optional<TraceRecord> FindTrace(const std::vector<TraceRecord>& Trace, const std::string& Kind,
                                     const std::string& Name, const std::map<std::string, std::string>& Values) {
    for (const TraceRecord& record : Trace) {
        if (record.Kind != Kind || (!Name.empty() && record.Name != Name)) continue;
        bool all = true;
        for (const auto& [key, value] : Values) {
            auto found = record.Values.find(key);
            all = all && found != record.Values.end() && found->second == value;
        }
        if (all) return record;
    }
    return std::nullopt;
}

}  // namespace tessaly::test
