// The enumerators that IConnectionPointContainer::EnumConnectionPoints and
// IConnectionPoint::EnumConnections hand out: each enumerates the items as
// they were when it was made, holding a reference to every one of them.
#pragma once

#include <ocidl.h>

#include <vector>

namespace miniflash {

// Points, in the order given; each is held until the last enumerator (clones
// included) is released. E_OUTOFMEMORY, or S_OK and a new enumerator.
HRESULT CreateConnectionPointEnumerator(const std::vector<IConnectionPoint*>& Points, IEnumConnectionPoints** Result);

// Connections (sink and cookie), in the order given; each sink is held the same way.
HRESULT CreateConnectionEnumerator(const std::vector<CONNECTDATA>& Connections, IEnumConnections** Result);

}  // namespace miniflash
