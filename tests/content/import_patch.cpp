/*
 * Walks the running program's import directory for entries naming Dll and, within them, by-name
 * imports equal to Name. Each matching import-address slot is saved and overwritten with
 * Replacement. The destructor writes the saved address back into every slot it patched. Ordinal
 * imports and descriptors without a name table are never matched.
 */
#include "content/import_patch.h"

#include <cstdint>
#include <cstring>

namespace tessaly::test {

namespace {

// The slot's page is made writable for the store and then returned to its previous protection.
void WriteSlot(void** Slot, void* Value) {
    DWORD Protection = 0;
    VirtualProtect(Slot, sizeof(void*), PAGE_READWRITE, &Protection);
    *Slot = Value;
    VirtualProtect(Slot, sizeof(void*), Protection, &Protection);
}

}  // namespace

TImportPatch::TImportPatch(const char* Dll, const char* Name, void* Replacement) {
    auto* Image = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
    const auto* Dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(Image);
    const auto* Nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(Image + Dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& Imports = Nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // Without an import directory nothing is patched, and Patched() stays false.
    if (Imports.VirtualAddress == 0) return;
    for (auto* Descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(Image + Imports.VirtualAddress);
         Descriptor->Name != 0; ++Descriptor) {
        if (lstrcmpiA(reinterpret_cast<const char*>(Image + Descriptor->Name), Dll) != 0) continue;
        if (Descriptor->OriginalFirstThunk == 0) continue;  // no names left to match
        const auto* Names = reinterpret_cast<const IMAGE_THUNK_DATA*>(Image + Descriptor->OriginalFirstThunk);
        auto** Slots = reinterpret_cast<void**>(Image + Descriptor->FirstThunk);
        for (size_t I = 0; Names[I].u1.AddressOfData != 0; ++I) {
            if (IMAGE_SNAP_BY_ORDINAL(Names[I].u1.Ordinal)) continue;
            const auto* ByName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(Image + Names[I].u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(ByName->Name), Name) != 0) continue;
            // Overwritten at each match, so the last matched slot's address is what the destructor
            // restores into every slot.
            original_ = Slots[I];
            slots_.push_back(&Slots[I]);
            WriteSlot(&Slots[I], Replacement);
        }
    }
}

TImportPatch::~TImportPatch() {
    for (void** Slot : slots_) WriteSlot(Slot, original_);
}

}  // namespace tessaly::test
