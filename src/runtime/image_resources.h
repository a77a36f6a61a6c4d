// Resources and the product version of a mapped module image, read straight
// from its resource tree (the system's resource functions do not know it).
#pragma once

#include <windows.h>

#include <cstdint>

namespace tessaly {

// Finds resource ResType / ResName in the image at Image, trying the thread's,
// the system's and the user's language, then neutral, then 1033. ResType is an
// integer identifier; ResName an identifier or a name compared exactly
// (case-sensitive) in the ANSI code page. Data points into the image. False
// when missing, or when Image is not a readable mapped image.
bool FindResourceInImage(const void* Image, LPCSTR ResType, LPCSTR ResName, const void*& Data, DWORD& Size);

// The packed product version (major << 24 | minor << 16 | build << 8 | revision,
// formed by additions so a part above 255 carries) of the image's version
// resource 1; 0 when it has none.
uint32_t ReadModuleVersion(const void* Image);

}  // namespace tessaly
