// The interception table (24 system function names, each with the player's
// replacement) and TFlashOCXLoader, the loader that binds the module through it.
#pragma once

#include <array>

#include "runtime/dll_loader.h"

namespace tessaly {

struct TInterception {
    const char* Name;
    void* Replacement;  // null while its family has not joined the table
};

// The table, in the order in which names are compared.
const std::array<TInterception, 24>& InterceptionTable();

// The replacement for ProcName (exact, case-sensitive), or null; null for an
// ordinal (high 16 bits zero). Stateless; any thread.
void* FindReplacement(const char* ProcName);

// The loader of the Flash module: every import is first looked up in the table,
// whichever library it comes from.
class TFlashOCXLoader : public TDLLLoader {
  public:
    // Unloads here, so that the module's calls during detach still reach this
    // class's ResolveImport.
    ~TFlashOCXLoader() override;

    void* ResolveImport(const char* LibraryName, const char* ProcName) override;
};

}  // namespace tessaly
