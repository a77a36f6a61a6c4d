#include "unit/player_unit.h"

#include <float.h>

#include "base/errors.h"
#include "base/stream.h"

namespace tessaly {

namespace {

constexpr UINT kTrimIntervalMs = 10000;

using TSetProcessWorkingSetSizeFunction = BOOL(WINAPI*)(HANDLE Process, SIZE_T Minimum, SIZE_T Maximum);

// 0x133F: all six floating-point exceptions masked, 64-bit significand,
// rounding to nearest, as the player whose catalogs we play ran the Flash
// control; a runtime default may leave invalid operation, division by zero and
// overflow unmasked.
void SetFloatingPointControlWord() {
    _control87(_MCW_EM | _PC_64 | _RC_NEAR | _IC_AFFINE, _MCW_EM | _MCW_PC | _MCW_RC | _MCW_IC);
}

// The provider over Module's "BDATA" resource; the system's installed control
// when that resource cannot be opened.
std::unique_ptr<TFlashOCXCodeProviderBasedOnStream> MakeCodeProvider(HMODULE Module) {
    std::unique_ptr<TResourceStream> resource;
    try {
        resource = std::make_unique<TResourceStream>(Module, L"BDATA", L"BIN");
    } catch (...) {
        return std::make_unique<TFlashOCXCodeProviderBasedOnSystemInstalledOCX>();
    }
    return std::make_unique<TFlashOCXCodeProviderBasedOnStream>(resource.get());
}

}  // namespace

TPlayerControlUnit::TPlayerControlUnit(HMODULE Module) : Installation(*this) {
    // The floating-point control word first, then the module.
    SetFloatingPointControlWord();
    Provider = MakeCodeProvider(Module);
    // The objects the replacements share, and no global resource handler yet.
    ClassNameMap = std::make_unique<TMapString2String>();
    ContentManager = std::make_unique<TContentManager>();
    SoundLock = std::make_unique<TCriticalSection>();
    ContentManager->SetGlobalResourceHandler({});
    // The system's libraries. A raise here undoes the members made so far,
    // the module first, as the destructor would.
    try {
        Urlmon.Reset(LoadLibraryA("urlmon.dll"));
        if (!Urlmon) throw Exception("LoadLibrary(urlmon.dll) failed");
        ContentManager->SetSystemURLMonikers(LookUpSystemURLMonikers(Urlmon.Get()));
        User32.Reset(LoadLibraryA("user32.dll"));
        if (!User32) throw Exception("LoadLibrary(user32.dll) failed");
    } catch (...) {
        Provider.reset();
        throw;
    }
    // The sound stage and the cursor cache.
    Volume = 100;
    WaveSampleSizes = std::make_unique<TMapCardinal2Cardinal>();
    SavedCursors = std::make_unique<TSavedCursors>();
    // Last, the timer that trims the working set.
    TrimTimer = std::make_unique<TTimer>(nullptr);
    TrimTimer->SetInterval(kTrimIntervalMs);
    TrimTimer->SetOnTimer([](TObject&) { TrimWorkingSet(); });
    TrimTimer->SetEnabled(true);
}

TPlayerControlUnit::~TPlayerControlUnit() {
    // In start-up order: the module first, while everything its detach may
    // call still exists; the trim timer last.
    Provider.reset();
    ClassNameMap.reset();
    ContentManager.reset();
    SoundLock.reset();
    Urlmon.Reset();
    User32.Reset();
    WaveSampleSizes.reset();
    SavedCursors.reset();
    TrimTimer.reset();
}

TPlayerControlUnit* TPlayerControlUnit::Active() { return dynamic_cast<TPlayerControlUnit*>(InstalledUnitState()); }

void TPlayerControlUnit::SetGlobalResourceHandler(TGlobalResourceHandler Handler) {
    ContentManager->SetGlobalResourceHandler(std::move(Handler));
}

void TPlayerControlUnit::TrimWorkingSet() {
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr) return;
    const auto trim = reinterpret_cast<TSetProcessWorkingSetSizeFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetProcessWorkingSetSize")));
    if (trim != nullptr) trim(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
}

TFlashOCXCodeProviderBasedOnStream* ActiveCodeProvider() {
    TPlayerControlUnit* unit = TPlayerControlUnit::Active();
    return unit != nullptr ? &unit->CodeProvider() : nullptr;
}

TContentManager* ActiveContentManager() {
    TUnitState* state = InstalledUnitState();
    return state != nullptr ? state->ContentManager.get() : nullptr;
}

void SetGlobalResourceHandler(TGlobalResourceHandler Handler) {
    TPlayerControlUnit* unit = TPlayerControlUnit::Active();
    if (unit == nullptr) throw Exception("No player-control unit runs");
    unit->SetGlobalResourceHandler(std::move(Handler));
}

}  // namespace tessaly
