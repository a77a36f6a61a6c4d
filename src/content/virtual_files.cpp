// The content manager's side of the virtual file handles: opening internal
// paths and the table of fake handles.
#include <algorithm>
#include <cwchar>

#include "base/strings.h"
#include "content/content_manager.h"
#include "content/system_functions.h"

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
    const auto systemCreateFileW = Kernel32Function<TCreateFileWFunction>("CreateFileW");
    if (FileName != nullptr) {
        const HANDLE handle = OpenVirtualFile(FileName, Access, Share, Security, Disposition, Flags, Template);
        if (handle != INVALID_HANDLE_VALUE) return handle;
    }
    if (systemCreateFileW == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int32_t id = 0;
    std::wstring name;
    if (FileName != nullptr && ParseInternalPath(FileName, id, name)) {
        // The base folder serves only names that stay inside it; any other name
        // goes on to the system as it stands, like a name the folder lacks.
        ComPtr<IKAVXBase> control = FindControl(id);
        if (control && StaysInsideFolder(name)) {
            std::wstring path = GetControlBase(control.Get()) + L"\\" + name;
            std::replace(path.begin(), path.end(), L'/', L'\\');
            const HANDLE handle =
                systemCreateFileW(path.c_str(), Access, Share, Security, Disposition, Flags, Template);
            if (handle != INVALID_HANDLE_VALUE) return handle;
        }
    }
    return systemCreateFileW(FileName, Access, Share, Security, Disposition, Flags, Template);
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
    HANDLE event = nullptr;
    try {
        stream->SetPosition(0);
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    } catch (...) {
        // A stream that cannot serve the file ends like a closed one: the
        // control hears of it before it is freed.
        control->UnloadExternalResourceAsync(stream.get());
        throw;
    }
    if (event == nullptr) {
        control->UnloadExternalResourceAsync(stream.get());
        return INVALID_HANDLE_VALUE;
    }
    RegisterFakeHandle(event, std::move(stream), control.Get());
    // A control unregistered on another thread since FindControl has already
    // had its handles detached: this one must not keep it either.
    if (!IsRegisteredControl(control.Get())) DetachFakeHandles(control.Get());
    return event;
}

void TContentManager::RegisterFakeHandle(HANDLE Handle, std::unique_ptr<TStream> Stream, IKAVXBase* Control) {
    auto pair = std::make_unique<TFakeHandleStreamPair>(Handle, std::move(Stream), Control);
    TLockGuard guard(Lock);
    FakeHandles.push_back(std::move(pair));
}

std::shared_ptr<TStream> TContentManager::FindFakeHandleStream(HANDLE Handle) {
    TLockGuard guard(Lock);
    for (const auto& pair : FakeHandles) {
        if (pair->Handle == Handle) return pair->Stream;
    }
    return nullptr;
}

bool TContentManager::ReleaseFakeHandle(HANDLE Handle) {
    std::unique_ptr<TFakeHandleStreamPair> pair;
    {
        TLockGuard guard(Lock);
        auto it = std::find_if(FakeHandles.begin(), FakeHandles.end(),
                               [Handle](const auto& item) { return item->Handle == Handle; });
        if (it == FakeHandles.end()) return false;
        pair = std::move(*it);
        FakeHandles.erase(it);
    }
    pair.reset();
    return true;
}

void TContentManager::DetachFakeHandles(IKAVXBase* Control) {
    TLockGuard guard(Lock);
    for (auto& pair : FakeHandles) {
        if (pair->Control.Get() == Control) pair->Control.Reset();
    }
}

std::wstring TContentManager::CurrentDirectoryW() {
    if (const auto getCurrentDirectoryW = Kernel32Function<TGetCurrentDirectoryWFunction>("GetCurrentDirectoryW")) {
        wchar_t probe[1];
        const DWORD length = getCurrentDirectoryW(1, probe);
        if (length == 0) return std::wstring();
        std::wstring directory(length + 2, L'\0');
        getCurrentDirectoryW(length + 1, directory.data());
        directory.resize(wcslen(directory.c_str()));
        return directory;
    }
    char directory[262] = {};
    GetCurrentDirectoryA(261, directory);
    return AnsiToWide(directory);
}

}  // namespace tessaly
