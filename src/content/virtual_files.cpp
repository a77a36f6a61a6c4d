// The content manager's side of the virtual file handles: opening internal
// paths and the table of fake handles.
#include <algorithm>
#include <cwchar>

#include "base/strings.h"
#include "content/content_manager.h"
#include "content/system_functions.h"

using Microsoft::WRL::ComPtr;

namespace tessaly {

// A narrow name is widened and handed to CreateFileW, so both entry points take the same path; a
// null name skips the conversion and goes on as null.
HANDLE TContentManager::CreateFileA(LPCSTR FileName, DWORD Access, DWORD Share, LPSECURITY_ATTRIBUTES Security,
                                    DWORD Disposition, DWORD Flags, HANDLE Template) {
    if (FileName == nullptr) return CreateFileW(nullptr, Access, Share, Security, Disposition, Flags, Template);
    const std::wstring WideName = AnsiToWide(FileName);
    return CreateFileW(WideName.c_str(), Access, Share, Security, Disposition, Flags, Template);
}

HANDLE TContentManager::CreateFileW(LPCWSTR FileName, DWORD Access, DWORD Share, LPSECURITY_ATTRIBUTES Security,
                                    DWORD Disposition, DWORD Flags, HANDLE Template) {
    // The system function is looked up at each call, but its absence only matters after the
    // virtual attempt: a virtual file opens even on a system without CreateFileW.
    const auto SystemCreateFileW = Kernel32Function<TCreateFileWFunction>("CreateFileW");
    if (FileName != nullptr) {
        const HANDLE Handle = OpenVirtualFile(FileName, Access, Share, Security, Disposition, Flags, Template);
        if (Handle != INVALID_HANDLE_VALUE) return Handle;
    }
    if (SystemCreateFileW == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int32_t Id = 0;
    std::wstring Name;
    // An internal path whose control supplied no stream is tried next as a file under that
    // control's base folder.
    if (FileName != nullptr && ParseInternalPath(FileName, Id, Name)) {
        // The base folder serves only names that stay inside it; any other name
        // goes on to the system as it stands, like a name the folder lacks.
        ComPtr<IKAVXBase> Control = FindControl(Id);
        if (Control && StaysInsideFolder(Name)) {
            std::wstring Path = GetControlBase(Control.Get()) + L"\\" + Name;
            // Both separators are accepted: base "C:\x" and name "img/a.png" give
            // "C:\x\img\a.png".
            std::replace(Path.begin(), Path.end(), L'/', L'\\');
            const HANDLE Handle =
                SystemCreateFileW(Path.c_str(), Access, Share, Security, Disposition, Flags, Template);
            if (Handle != INVALID_HANDLE_VALUE) return Handle;
        }
    }
    return SystemCreateFileW(FileName, Access, Share, Security, Disposition, Flags, Template);
}

// The open parameters are ignored, so a virtual file is served whatever access or disposition was
// asked for.
HANDLE TContentManager::OpenVirtualFile(LPCWSTR FileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    int32_t Id = 0;
    std::wstring Name;
    if (!ParseInternalPath(FileName, Id, Name)) return INVALID_HANDLE_VALUE;
    ComPtr<IKAVXBase> Control = FindControl(Id);
    if (!Control) return INVALID_HANDLE_VALUE;
    TStream* Supplied = nullptr;
    Control->LoadExternalResourceAsync(Name.c_str(), &Supplied);
    if (Supplied == nullptr) return INVALID_HANDLE_VALUE;
    // The stream is owned from here on, so every early exit below frees it.
    std::unique_ptr<TStream> Stream(Supplied);
    HANDLE Event = nullptr;
    try {
        Stream->SetPosition(0);
        // An auto-reset, unsignaled event serves as the handle and as the key into the fake-handle
        // table; being a real handle, it cannot clash with another open handle.
        Event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    } catch (...) {
        // A stream that cannot serve the file ends like a closed one: the
        // control hears of it before it is freed.
        Control->UnloadExternalResourceAsync(Stream.get());
        throw;
    }
    if (Event == nullptr) {
        Control->UnloadExternalResourceAsync(Stream.get());
        return INVALID_HANDLE_VALUE;
    }
    RegisterFakeHandle(Event, std::move(Stream), Control.Get());
    // A control unregistered on another thread since FindControl has already
    // had its handles detached: this one must not keep it either.
    if (!IsRegisteredControl(Control.Get())) DetachFakeHandles(Control.Get());
    return Event;
}

// The pair is built before taking the lock, so only the push_back is done under lock_.
void TContentManager::RegisterFakeHandle(HANDLE Handle, std::unique_ptr<TStream> Stream, IKAVXBase* Control) {
    auto Pair = std::make_unique<TFakeHandleStreamPair>(Handle, std::move(Stream), Control);
    TLockGuard Guard(lock_);
    fakeHandles_.push_back(std::move(Pair));
}

// Returning a shared copy lets the caller keep using the stream even if ReleaseFakeHandle removes
// its pair meanwhile.
std::shared_ptr<TStream> TContentManager::FindFakeHandleStream(HANDLE Handle) {
    TLockGuard Guard(lock_);
    for (const auto& Pair : fakeHandles_) {
        if (Pair->Handle == Handle) return Pair->Stream;
    }
    return nullptr;
}

// Returns false for a handle not in the table, so the caller can treat it as an ordinary one.
bool TContentManager::ReleaseFakeHandle(HANDLE Handle) {
    std::unique_ptr<TFakeHandleStreamPair> Pair;
    {
        TLockGuard Guard(lock_);
        auto It = std::find_if(fakeHandles_.begin(), fakeHandles_.end(),
                               [Handle](const auto& Item) { return Item->Handle == Handle; });
        if (It == fakeHandles_.end()) return false;
        Pair = std::move(*It);
        fakeHandles_.erase(It);
    }
    // The pair, with its stream and control reference, is destroyed only after lock_ is released,
    // so whatever that destruction runs does not hold the lock.
    Pair.reset();
    return true;
}

// Only the control reference is dropped; each pair and its stream stay in the table until its
// handle is released.
void TContentManager::DetachFakeHandles(IKAVXBase* Control) {
    TLockGuard Guard(lock_);
    for (auto& Pair : fakeHandles_) {
        if (Pair->Control.Get() == Control) Pair->Control.Reset();
    }
}

std::wstring TContentManager::CurrentDirectoryW() {
    if (const auto GetCurrentDirectoryW = Kernel32Function<TGetCurrentDirectoryWFunction>("GetCurrentDirectoryW")) {
        wchar_t Probe[1];
        // A one-character buffer makes the call report the needed length, terminator included:
        // "C:\x" gives 5, a 7-character string receives it, and the trim at the first null leaves
        // 4.
        const DWORD Length = GetCurrentDirectoryW(1, Probe);
        if (Length == 0) return std::wstring();
        std::wstring Directory(Length + 2, L'\0');
        GetCurrentDirectoryW(Length + 1, Directory.data());
        Directory.resize(wcslen(Directory.c_str()));
        return Directory;
    }
    // Without the wide export, the directory comes from the ANSI call and is then widened.
    char Directory[262] = {};
    GetCurrentDirectoryA(261, Directory);
    return AnsiToWide(Directory);
}

}  // namespace tessaly
