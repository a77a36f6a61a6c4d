#include "content/import_patch.h"

#include <cstdint>
#include <cstring>

namespace tessaly::test {

namespace {

void WriteSlot(void** Slot, void* Value) {
    DWORD protection = 0;
    VirtualProtect(Slot, sizeof(void*), PAGE_READWRITE, &protection);
    *Slot = Value;
    VirtualProtect(Slot, sizeof(void*), protection, &protection);
}

}  // namespace

TImportPatch::TImportPatch(const char* Dll, const char* Name, void* Replacement) {
    auto* image = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;
    for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image + imports.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        if (lstrcmpiA(reinterpret_cast<const char*>(image + descriptor->Name), Dll) != 0) continue;
        if (descriptor->OriginalFirstThunk == 0) continue;  // no names left to match
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(image + descriptor->OriginalFirstThunk);
        auto** slots = reinterpret_cast<void**>(image + descriptor->FirstThunk);
        for (size_t i = 0; names[i].u1.AddressOfData != 0; ++i) {
            if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image + names[i].u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), Name) != 0) continue;
            original_ = slots[i];
            slots_.push_back(&slots[i]);
            WriteSlot(&slots[i], Replacement);
        }
    }
}

TImportPatch::~TImportPatch() {
    for (void** slot : slots_) WriteSlot(slot, original_);
}

}  // namespace tessaly::test
