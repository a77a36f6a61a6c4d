// Where libraries loaded by name come from: the system folder only.
#pragma once

namespace tessaly {

// From now on, every library this process loads by name (LoadLibraryA of
// urlmon.dll and user32.dll, the imports of a module the loader maps) comes
// from the system folder only, so that a library planted beside a catalog or
// in the current folder is never loaded. Systems without the loader update
// that brings SetDefaultDllDirectories at least lose the current folder.
// Process-wide; call once at start-up.
void RestrictLibrarySearchToSystem();

}  // namespace tessaly
