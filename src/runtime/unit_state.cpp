#include "runtime/unit_state.h"

#include "base/stream.h"
#include "base/sync.h"
#include "isolation/cursor_menu_hooks.h"
#include "isolation/sound_hooks.h"
#include "isolation/window_class_hooks.h"
#include "runtime/code_provider.h"

namespace tessaly {

TFlashOCXCodeProviderBasedOnStream* CodeProvider = nullptr;
TMapString2String* ClassNameMap = nullptr;
TSavedCursors* SavedCursors = nullptr;
TCriticalSection* SoundLock = nullptr;
int32_t Volume = 100;
TMapCardinal2Cardinal* WaveSampleSizes = nullptr;

namespace {

// Replaces an owned unit-level object.
template <typename T>
void Replace(T*& Variable, T* Value) {
    delete Variable;
    Variable = Value;
}

}  // namespace

void StartCodeProvider(HMODULE Module) {
    try {
        TResourceStream stream(Module, L"BDATA", L"BIN");
        StopCodeProvider();
        CodeProvider = new TFlashOCXCodeProviderBasedOnStream(&stream);
    } catch (...) {
        StopCodeProvider();
        CodeProvider = new TFlashOCXCodeProviderBasedOnSystemInstalledOCX();
    }
}

void StopCodeProvider() { Replace(CodeProvider, static_cast<TFlashOCXCodeProviderBasedOnStream*>(nullptr)); }

void StartClassNameMap() { Replace(ClassNameMap, new TMapString2String); }
void StopClassNameMap() { Replace(ClassNameMap, static_cast<TMapString2String*>(nullptr)); }

void StartSoundLock() { Replace(SoundLock, new TCriticalSection); }
void StopSoundLock() { Replace(SoundLock, static_cast<TCriticalSection*>(nullptr)); }

void StartSound() {
    Volume = 100;
    Replace(WaveSampleSizes, new TMapCardinal2Cardinal);
}
void StopSound() { Replace(WaveSampleSizes, static_cast<TMapCardinal2Cardinal*>(nullptr)); }

void StartSavedCursors() { Replace(SavedCursors, new TSavedCursors); }
void StopSavedCursors() { Replace(SavedCursors, static_cast<TSavedCursors*>(nullptr)); }

}  // namespace tessaly
