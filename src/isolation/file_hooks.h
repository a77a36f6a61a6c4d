// File-access replacements: opens of internal paths may yield fake handles,
// whose reads, seeks and sizes come from a control's stream in memory.
#pragma once

#include <windows.h>

namespace tessaly {

// Each has the system function's signature. A handle that is not fake goes to
// the system unchanged; a stream that raises gives the function's failure value.
// GetFileSizeEx and SetFilePointerEx of the system are looked up by name at
// each call; where they are missing, GetFileSize and SetFilePointer stand in.
HANDLE WINAPI MyCreateFileA(LPCSTR FileName, DWORD Access, DWORD Share, LPSECURITY_ATTRIBUTES Security,
                            DWORD Disposition, DWORD Flags, HANDLE Template);
HANDLE WINAPI MyCreateFileW(LPCWSTR FileName, DWORD Access, DWORD Share, LPSECURITY_ATTRIBUTES Security,
                            DWORD Disposition, DWORD Flags, HANDLE Template);
BOOL WINAPI MyReadFile(HANDLE File, LPVOID Buffer, DWORD Count, LPDWORD Read, LPOVERLAPPED Overlapped);
BOOL WINAPI MyCloseHandle(HANDLE Object);
DWORD WINAPI MyGetFileSize(HANDLE File, LPDWORD SizeHigh);
BOOL WINAPI MyGetFileSizeEx(HANDLE File, PLARGE_INTEGER Size);
DWORD WINAPI MySetFilePointer(HANDLE File, LONG Distance, PLONG DistanceHigh, DWORD MoveMethod);
BOOL WINAPI MySetFilePointerEx(HANDLE File, LARGE_INTEGER Distance, PLARGE_INTEGER NewPosition, DWORD MoveMethod);

}  // namespace tessaly
