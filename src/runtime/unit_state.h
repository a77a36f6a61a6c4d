// The unit-level state that the code providers and the replacement functions
// share, with the start-up and shut-down steps that create and free it. The
// application runs them in the unit's order (the others belong to it):
//   start: StartCodeProvider, StartClassNameMap, (content manager),
//          StartSoundLock, (URL monikers, user32), StartSound, StartSavedCursors
//   stop:  StopCodeProvider, StopClassNameMap, (content manager), StopSoundLock,
//          (libraries), StopSound, StopSavedCursors
#pragma once

#include <windows.h>

#include <cstdint>

namespace tessaly {

class TFlashOCXCodeProviderBasedOnStream;
class TMapString2String;
class TMapCardinal2Cardinal;
class TSavedCursors;
class TCriticalSection;

// The active code provider; each provider's constructor makes itself the active one.
extern TFlashOCXCodeProviderBasedOnStream* CodeProvider;
// Requested window-class name to registered name.
extern TMapString2String* ClassNameMap;
// The module's cursors, by module and name.
extern TSavedCursors* SavedCursors;
// Serialises the three wave replacements.
extern TCriticalSection* SoundLock;
// Percentage applied to every wave buffer; 100 from start-up.
extern int32_t Volume;
// Wave output handle to bytes per sample.
extern TMapCardinal2Cardinal* WaveSampleSizes;

// Makes CodeProvider from the resource "BDATA" of type "BIN" of Module,
// freeing the previous one; when that resource cannot be opened, from the
// Flash control registered on the system.
void StartCodeProvider(HMODULE Module);
// Frees CodeProvider: the module receives DLL_PROCESS_DETACH and is unmapped.
void StopCodeProvider();

void StartClassNameMap();
void StopClassNameMap();

void StartSoundLock();
void StopSoundLock();

// Volume := 100 and an empty WaveSampleSizes.
void StartSound();
void StopSound();

void StartSavedCursors();
void StopSavedCursors();

}  // namespace tessaly
