/*
 * Routes the mapped module's file calls either to the system or, for fake handles handed out by
 * the installed content manager, to that handle's in-memory TStream. Opens go to the content
 * manager whenever one is installed. Every later call first asks FakeHandleStream whether the
 * handle is fake, and otherwise passes its arguments to the system unchanged. Seeks on fake
 * handles share SeekFakeHandle, and sizes and positions are split into or joined from 32-bit
 * halves as each signature needs. Each body runs inside BarrierWithLastError, which gives the
 * function's failure value and the listed error code when the body raises.
 */
#include "isolation/file_hooks.h"

#include <limits>
#include <memory>

#include "base/barrier.h"
#include "content/content_manager.h"
#include "content/system_functions.h"
#include "isolation/unit_state.h"

namespace tessaly {

namespace {

// The stream behind File when it is a fake handle of the installed content
// manager; null for any other handle.
std::shared_ptr<TStream> FakeHandleStream(HANDLE File) {
    // Null without an installed content manager, so every handle then counts as a real one.
    TUnitState* State = InstalledUnitState();
    if (State == nullptr || State->ContentManager == nullptr) return nullptr;
    return State->ContentManager->FindFakeHandleStream(File);
}

// Moves a fake handle's stream by a signed 32-bit distance; false for a move
// method the system would refuse too.
bool SeekFakeHandle(TStream& Stream, LONG Distance, DWORD MoveMethod, int64_t& Position) {
    // FILE_BEGIN, FILE_CURRENT and FILE_END are 0, 1 and 2 and are cast straight to TSeekOrigin.
    // Any larger method fails with ERROR_INVALID_PARAMETER before the stream moves.
    if (MoveMethod > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Position receives the stream's new offset as Seek returns it.
    Position = Stream.Seek(Distance, static_cast<TSeekOrigin>(MoveMethod));
    return true;
}

}  // namespace

HANDLE WINAPI MyCreateFileA(LPCSTR FileName, DWORD Access, DWORD Share, LPSECURITY_ATTRIBUTES Security,
                            DWORD Disposition, DWORD Flags, HANDLE Template) {
    // With no content manager installed, the system opens the file. Otherwise the content manager
    // handles every open, including opens of ordinary paths.
    return BarrierWithLastError<HANDLE>(INVALID_HANDLE_VALUE, ERROR_OPEN_FAILED, [&]() -> HANDLE {
        TUnitState* State = InstalledUnitState();
        if (State == nullptr || State->ContentManager == nullptr)
            return CreateFileA(FileName, Access, Share, Security, Disposition, Flags, Template);
        return State->ContentManager->CreateFileA(FileName, Access, Share, Security, Disposition, Flags, Template);
    });
}

HANDLE WINAPI MyCreateFileW(LPCWSTR FileName, DWORD Access, DWORD Share, LPSECURITY_ATTRIBUTES Security,
                            DWORD Disposition, DWORD Flags, HANDLE Template) {
    // Routed the same way as MyCreateFileA, for wide names.
    return BarrierWithLastError<HANDLE>(INVALID_HANDLE_VALUE, ERROR_OPEN_FAILED, [&]() -> HANDLE {
        TUnitState* State = InstalledUnitState();
        if (State == nullptr || State->ContentManager == nullptr)
            return CreateFileW(FileName, Access, Share, Security, Disposition, Flags, Template);
        return State->ContentManager->CreateFileW(FileName, Access, Share, Security, Disposition, Flags, Template);
    });
}

BOOL WINAPI MyReadFile(HANDLE File, LPVOID Buffer, DWORD Count, LPDWORD Read, LPOVERLAPPED Overlapped) {
    return BarrierWithLastError<BOOL>(FALSE, ERROR_READ_FAULT, [&]() -> BOOL {
        const std::shared_ptr<TStream> Stream = FakeHandleStream(File);
        if (Stream == nullptr) return ReadFile(File, Buffer, Count, Read, Overlapped);
        // Stream::Read takes a signed 32-bit count, so a larger request is cut: a Count of
        // 0xFFFFFFFF reads at most 0x7FFFFFFF bytes. Overlapped is not used for fake handles.
        const auto Limit = static_cast<DWORD>(std::numeric_limits<int32_t>::max());
        const int32_t Done = Stream->Read(Buffer, static_cast<int32_t>(Count < Limit ? Count : Limit));
        // Read may be null. The call returns TRUE for any Done, so a short read shows only in
        // *Read.
        if (Read != nullptr) *Read = static_cast<DWORD>(Done);
        return TRUE;
    });
}

BOOL WINAPI MyCloseHandle(HANDLE Object) {
    return BarrierWithLastError<BOOL>(FALSE, ERROR_INVALID_HANDLE, [&]() -> BOOL {
        TUnitState* State = InstalledUnitState();
        // A handle the content manager releases as fake is closed there and never reaches
        // CloseHandle; any other handle goes to the system.
        if (State != nullptr && State->ContentManager != nullptr && State->ContentManager->ReleaseFakeHandle(Object))
            return TRUE;
        return CloseHandle(Object);
    });
}

DWORD WINAPI MyGetFileSize(HANDLE File, LPDWORD SizeHigh) {
    // 0, not INVALID_FILE_SIZE, is the failure value the module was built against.
    return BarrierWithLastError<DWORD>(0, ERROR_READ_FAULT, [&]() -> DWORD {
        const std::shared_ptr<TStream> Stream = FakeHandleStream(File);
        if (Stream == nullptr) return GetFileSize(File, SizeHigh);
        // A size of 0x100000010 sets *SizeHigh to 1 and returns 0x10. With SizeHigh null, the high
        // half is dropped.
        const auto Size = static_cast<uint64_t>(Stream->GetSize());
        if (SizeHigh != nullptr) *SizeHigh = static_cast<DWORD>(Size >> 32);
        return static_cast<DWORD>(Size);
    });
}

BOOL WINAPI MyGetFileSizeEx(HANDLE File, PLARGE_INTEGER Size) {
    return BarrierWithLastError<BOOL>(FALSE, ERROR_READ_FAULT, [&]() -> BOOL {
        // Looked up before the fake-handle test, so every call pays for the lookup, even for a
        // fake handle.
        const auto SystemGetFileSizeEx = Kernel32Function<TGetFileSizeExFunction>("GetFileSizeEx");
        if (const std::shared_ptr<TStream> Stream = FakeHandleStream(File)) {
            const int64_t StreamSize = Stream->GetSize();
            // Size may be null. The stream's size is stored whole, with no 32-bit split.
            if (Size != nullptr) Size->QuadPart = StreamSize;
            return TRUE;
        }
        if (SystemGetFileSizeEx != nullptr) return SystemGetFileSizeEx(File, Size);
        // Without GetFileSizeEx: the two halves from GetFileSize, whose failure
        // is this call's failure.
        DWORD High = 0;
        // 0xFFFFFFFF can be a real low half, so the last error is cleared first and only an error
        // set by the call marks failure.
        SetLastError(NO_ERROR);
        // Calls MyGetFileSize, not the system function, so this runs inside its own barrier as
        // well. Fake handles were already answered above, so this reaches the system's
        // GetFileSize.
        const DWORD Low = MyGetFileSize(File, &High);
        if (Low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return FALSE;
        if (Size != nullptr) {
            Size->LowPart = Low;
            Size->HighPart = static_cast<LONG>(High);
        }
        return TRUE;
    });
}

DWORD WINAPI MySetFilePointer(HANDLE File, LONG Distance, PLONG DistanceHigh, DWORD MoveMethod) {
    return BarrierWithLastError<DWORD>(INVALID_SET_FILE_POINTER, ERROR_SEEK, [&]() -> DWORD {
        const std::shared_ptr<TStream> Stream = FakeHandleStream(File);
        // Only Distance moves a fake handle's stream. On success, the high half of the new
        // position goes out through DistanceHigh.
        if (Stream == nullptr) return SetFilePointer(File, Distance, DistanceHigh, MoveMethod);
        int64_t Position = 0;
        if (!SeekFakeHandle(*Stream, Distance, MoveMethod, Position)) return INVALID_SET_FILE_POINTER;
        // A position of 0x100000004 sets *DistanceHigh to 1 and returns 4.
        if (DistanceHigh != nullptr) *DistanceHigh = static_cast<LONG>(static_cast<uint64_t>(Position) >> 32);
        return static_cast<DWORD>(Position);
    });
}

BOOL WINAPI MySetFilePointerEx(HANDLE File, LARGE_INTEGER Distance, PLARGE_INTEGER NewPosition, DWORD MoveMethod) {
    return BarrierWithLastError<BOOL>(FALSE, ERROR_SEEK, [&]() -> BOOL {
        if (const std::shared_ptr<TStream> Stream = FakeHandleStream(File)) {
            int64_t Position = 0;
            // A fake handle moves by the low 32 bits of Distance, read as signed.
            if (!SeekFakeHandle(*Stream, static_cast<LONG>(Distance.LowPart), MoveMethod, Position)) return FALSE;
            if (NewPosition != nullptr) NewPosition->QuadPart = Position;
            return TRUE;
        }
        // Looked up by name on each call that reaches this point.
        if (const auto SystemSetFilePointerEx = Kernel32Function<TSetFilePointerExFunction>("SetFilePointerEx")) {
            return SystemSetFilePointerEx(File, Distance, NewPosition, MoveMethod);
        }
        // Without SetFilePointerEx: SetFilePointer with the whole distance in its
        // two halves; its failure is this call's failure.
        LONG High = Distance.HighPart;
        // Cleared for the same reason as in MyGetFileSizeEx: INVALID_SET_FILE_POINTER can be a
        // valid low half. High carries the distance's upper half in and the new position's upper
        // half out.
        SetLastError(NO_ERROR);
        const DWORD Low = MySetFilePointer(File, static_cast<LONG>(Distance.LowPart), &High, MoveMethod);
        if (Low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return FALSE;
        if (NewPosition != nullptr) {
            NewPosition->LowPart = Low;
            NewPosition->HighPart = High;
        }
        return TRUE;
    });
}

}  // namespace tessaly
