#include "isolation/file_hooks.h"

#include <limits>
#include <memory>

#include "base/barrier.h"
#include "content/content_manager.h"
#include "content/system_functions.h"
#include "isolation/unit_state.h"

namespace tessaly {

namespace {

// The running unit's content manager, or null.
TContentManager* Manager() {
    TUnitState* state = InstalledUnitState();
    return state != nullptr ? state->ContentManager.get() : nullptr;
}

std::shared_ptr<TStream> FakeHandleStream(HANDLE File) {
    TContentManager* manager = Manager();
    return manager != nullptr ? manager->FindFakeHandleStream(File) : nullptr;
}

// Moves a fake handle's stream by a signed 32-bit distance; false for a move
// method the system would refuse too.
bool SeekFakeHandle(TStream& Stream, LONG Distance, DWORD MoveMethod, int64_t& Position) {
    if (MoveMethod > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    Position = Stream.Seek(Distance, static_cast<TSeekOrigin>(MoveMethod));
    return true;
}

}  // namespace

HANDLE WINAPI MyCreateFileA(LPCSTR FileName, DWORD Access, DWORD Share, LPSECURITY_ATTRIBUTES Security,
                            DWORD Disposition, DWORD Flags, HANDLE Template) {
    return BarrierWithLastError<HANDLE>(INVALID_HANDLE_VALUE, ERROR_OPEN_FAILED, [&]() -> HANDLE {
        TContentManager* manager = Manager();
        if (manager == nullptr) return CreateFileA(FileName, Access, Share, Security, Disposition, Flags, Template);
        return manager->CreateFileA(FileName, Access, Share, Security, Disposition, Flags, Template);
    });
}

HANDLE WINAPI MyCreateFileW(LPCWSTR FileName, DWORD Access, DWORD Share, LPSECURITY_ATTRIBUTES Security,
                            DWORD Disposition, DWORD Flags, HANDLE Template) {
    return BarrierWithLastError<HANDLE>(INVALID_HANDLE_VALUE, ERROR_OPEN_FAILED, [&]() -> HANDLE {
        TContentManager* manager = Manager();
        if (manager == nullptr) return CreateFileW(FileName, Access, Share, Security, Disposition, Flags, Template);
        return manager->CreateFileW(FileName, Access, Share, Security, Disposition, Flags, Template);
    });
}

BOOL WINAPI MyReadFile(HANDLE File, LPVOID Buffer, DWORD Count, LPDWORD Read, LPOVERLAPPED Overlapped) {
    return BarrierWithLastError<BOOL>(FALSE, ERROR_READ_FAULT, [&]() -> BOOL {
        const std::shared_ptr<TStream> stream = FakeHandleStream(File);
        if (stream == nullptr) return ReadFile(File, Buffer, Count, Read, Overlapped);
        const auto limit = static_cast<DWORD>(std::numeric_limits<int32_t>::max());
        const int32_t done = stream->Read(Buffer, static_cast<int32_t>(Count < limit ? Count : limit));
        if (Read != nullptr) *Read = static_cast<DWORD>(done);
        return TRUE;
    });
}

BOOL WINAPI MyCloseHandle(HANDLE Object) {
    return BarrierWithLastError<BOOL>(FALSE, ERROR_INVALID_HANDLE, [&]() -> BOOL {
        TContentManager* manager = Manager();
        if (manager != nullptr && manager->ReleaseFakeHandle(Object)) return TRUE;
        return CloseHandle(Object);
    });
}

DWORD WINAPI MyGetFileSize(HANDLE File, LPDWORD SizeHigh) {
    // 0, not INVALID_FILE_SIZE, is the failure value the module was built against.
    return BarrierWithLastError<DWORD>(0, ERROR_READ_FAULT, [&]() -> DWORD {
        const std::shared_ptr<TStream> stream = FakeHandleStream(File);
        if (stream == nullptr) return GetFileSize(File, SizeHigh);
        const auto size = static_cast<uint64_t>(stream->GetSize());
        if (SizeHigh != nullptr) *SizeHigh = static_cast<DWORD>(size >> 32);
        return static_cast<DWORD>(size);
    });
}

BOOL WINAPI MyGetFileSizeEx(HANDLE File, PLARGE_INTEGER Size) {
    return BarrierWithLastError<BOOL>(FALSE, ERROR_READ_FAULT, [&]() -> BOOL {
        const auto systemGetFileSizeEx = Kernel32Function<TGetFileSizeExFunction>("GetFileSizeEx");
        if (const std::shared_ptr<TStream> stream = FakeHandleStream(File)) {
            const int64_t size = stream->GetSize();
            if (Size != nullptr) Size->QuadPart = size;
            return TRUE;
        }
        if (systemGetFileSizeEx != nullptr) return systemGetFileSizeEx(File, Size);
        // Without GetFileSizeEx: the two halves from GetFileSize, whose failure
        // is this call's failure.
        DWORD high = 0;
        SetLastError(NO_ERROR);
        const DWORD low = MyGetFileSize(File, &high);
        if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return FALSE;
        if (Size != nullptr) {
            Size->LowPart = low;
            Size->HighPart = static_cast<LONG>(high);
        }
        return TRUE;
    });
}

DWORD WINAPI MySetFilePointer(HANDLE File, LONG Distance, PLONG DistanceHigh, DWORD MoveMethod) {
    return BarrierWithLastError<DWORD>(INVALID_SET_FILE_POINTER, ERROR_SEEK, [&]() -> DWORD {
        const std::shared_ptr<TStream> stream = FakeHandleStream(File);
        if (stream == nullptr) return SetFilePointer(File, Distance, DistanceHigh, MoveMethod);
        int64_t position = 0;
        if (!SeekFakeHandle(*stream, Distance, MoveMethod, position)) return INVALID_SET_FILE_POINTER;
        if (DistanceHigh != nullptr) *DistanceHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
        return static_cast<DWORD>(position);
    });
}

BOOL WINAPI MySetFilePointerEx(HANDLE File, LARGE_INTEGER Distance, PLARGE_INTEGER NewPosition, DWORD MoveMethod) {
    return BarrierWithLastError<BOOL>(FALSE, ERROR_SEEK, [&]() -> BOOL {
        if (const std::shared_ptr<TStream> stream = FakeHandleStream(File)) {
            int64_t position = 0;
            if (!SeekFakeHandle(*stream, static_cast<LONG>(Distance.LowPart), MoveMethod, position)) return FALSE;
            if (NewPosition != nullptr) NewPosition->QuadPart = position;
            return TRUE;
        }
        if (const auto systemSetFilePointerEx = Kernel32Function<TSetFilePointerExFunction>("SetFilePointerEx")) {
            return systemSetFilePointerEx(File, Distance, NewPosition, MoveMethod);
        }
        // Without SetFilePointerEx: SetFilePointer with the whole distance in its
        // two halves; its failure is this call's failure.
        LONG high = Distance.HighPart;
        SetLastError(NO_ERROR);
        const DWORD low = MySetFilePointer(File, static_cast<LONG>(Distance.LowPart), &high, MoveMethod);
        if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return FALSE;
        if (NewPosition != nullptr) {
            NewPosition->LowPart = low;
            NewPosition->HighPart = high;
        }
        return TRUE;
    });
}

}  // namespace tessaly
