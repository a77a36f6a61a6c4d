// The content manager's side of the virtual file handles: opening internal
// paths and the table of fake handles.
#include <algorithm>

#include "base/strings.h"
#include "content/content_manager.h"

using Microsoft::WRL::ComPtr;

namespace tessaly {

HANDLE TContentManager::CreateFileA(LPCSTR FileName, DWORD Access, DWORD Share, LPSECURITY_ATTRIBUTES Security,
                                    DWORD Disposition, DWORD Flags, HANDLE Template) {
    if (FileName == nullptr) return CreateFileW(nullptr, Access, Share, Security, Disposition, Flags, Template);
    const std::wstring wideName = AnsiToWide(FileName);
    return CreateFileW(wideName.c_str(), Access, Share, Security, Disposition, Flags, Template);
}

HANDLE TContentManager::CreateFileW(LPCWSTR FileName, DWORD Access, DWORD Share, LPSECURITY_ATTRIBUTES Security,
                                    DWORD Disposition, DWORD Flags, HANDLE Template) {
    if (FileName == nullptr) return ::CreateFileW(FileName, Access, Share, Security, Disposition, Flags, Template);
    HANDLE handle = OpenVirtualFile(FileName, Access, Share, Security, Disposition, Flags, Template);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    int32_t id = 0;
    std::wstring name;
    if (ParseInternalPath(FileName, id, name)) {
        if (ComPtr<IKAVXBase> control = FindControl(id)) {
            // The base folder serves only names that stay inside it; any other
            // name of the control is not found.
            if (!StaysInsideFolder(name)) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return INVALID_HANDLE_VALUE;
            }
            std::wstring path = GetControlBase(control.Get()) + L"\\" + name;
            std::replace(path.begin(), path.end(), L'/', L'\\');
            handle = ::CreateFileW(path.c_str(), Access, Share, Security, Disposition, Flags, Template);
            if (handle != INVALID_HANDLE_VALUE) return handle;
        }
    }
    return ::CreateFileW(FileName, Access, Share, Security, Disposition, Flags, Template);
}

HANDLE TContentManager::OpenVirtualFile(LPCWSTR FileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    int32_t id = 0;
    std::wstring name;
    if (!ParseInternalPath(FileName, id, name)) return INVALID_HANDLE_VALUE;
    ComPtr<IKAVXBase> control = FindControl(id);
    if (!control) return INVALID_HANDLE_VALUE;
    TStream* supplied = nullptr;
    control->LoadExternalResourceAsync(name.c_str(), &supplied);
    if (supplied == nullptr) return INVALID_HANDLE_VALUE;
    std::unique_ptr<TStream> stream(supplied);
    stream->SetPosition(0);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) {
        control->UnloadExternalResourceAsync(stream.get());
        return INVALID_HANDLE_VALUE;
    }
    RegisterFakeHandle(event, std::move(stream), control.Get());
    return event;
}

void TContentManager::RegisterFakeHandle(HANDLE Handle, std::unique_ptr<TStream> Stream, IKAVXBase* Control) {
    auto pair = std::make_unique<TFakeHandleStreamPair>(Handle, std::move(Stream), Control);
    TLockGuard guard(Lock);
    FakeHandles.push_back(std::move(pair));
}

TStream* TContentManager::FindFakeHandleStream(HANDLE Handle) {
    TLockGuard guard(Lock);
    for (const auto& pair : FakeHandles) {
        if (pair->Handle == Handle) return pair->Stream.get();
    }
    return nullptr;
}

bool TContentManager::ReleaseFakeHandle(HANDLE Handle) {
    TLockGuard guard(Lock);
    auto it = std::find_if(FakeHandles.begin(), FakeHandles.end(),
                           [Handle](const auto& pair) { return pair->Handle == Handle; });
    if (it == FakeHandles.end()) return false;
    std::unique_ptr<TFakeHandleStreamPair> pair = std::move(*it);
    FakeHandles.erase(it);
    pair.reset();
    return true;
}

std::wstring TContentManager::CurrentDirectoryW() {
    wchar_t probe[1];
    const DWORD length = GetCurrentDirectoryW(1, probe);
    if (length == 0) return std::wstring();
    std::wstring directory(length + 2, L'\0');
    const DWORD written = GetCurrentDirectoryW(length + 1, directory.data());
    directory.resize(written <= length ? written : 0);
    return directory;
}

}  // namespace tessaly
