// The interception table: 24 system function names, each with the player's
// replacement, consulted by the Flash module's loader for every import.
#pragma once

#include <array>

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

}  // namespace tessaly
