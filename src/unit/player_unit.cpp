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
    std::unique_ptr<TResourceStream> Resource;
    try {
        Resource = std::make_unique<TResourceStream>(Module, L"BDATA", L"BIN");
    } catch (...) {
        return std::make_unique<TFlashOCXCodeProviderBasedOnSystemInstalledOCX>();
    }
    return std::make_unique<TFlashOCXCodeProviderBasedOnStream>(Resource.get());
}

}  // namespace

TPlayerControlUnit::TPlayerControlUnit(HMODULE Module) : installation_(*this) {
    // The floating-point control word first, then the module.
    SetFloatingPointControlWord();
    provider_ = MakeCodeProvider(Module);
    // The objects the replacements share, and no global resource handler yet.
    ClassNameMap = std::make_unique<TMapString2String>();
    ContentManager = std::make_unique<TContentManager>();
    SoundLock = std::make_unique<TCriticalSection>();
    ContentManager->SetGlobalResourceHandler({});
    // The system's libraries. A raise here undoes the members made so far,
    // the module first, as the destructor would.
    try {
        urlmon_.Reset(LoadLibraryA("urlmon.dll"));
        if (!urlmon_) throw Exception("LoadLibrary(urlmon.dll) failed");
        ContentManager->SetSystemURLMonikers(LookUpSystemURLMonikers(urlmon_.Get()));
        user32_.Reset(LoadLibraryA("user32.dll"));
        if (!user32_) throw Exception("LoadLibrary(user32.dll) failed");
    } catch (...) {
        provider_.reset();
        throw;
    }
    // The sound stage and the cursor cache.
    Volume = 100;
    WaveSampleSizes = std::make_unique<TMapCardinal2Cardinal>();
    SavedCursors = std::make_unique<TSavedCursors>();
    // Last, the timer that trims the working set.
    trimTimer_ = std::make_unique<TTimer>(nullptr);
    trimTimer_->SetInterval(kTrimIntervalMs);
    trimTimer_->SetOnTimer([](TObject&) { TrimWorkingSet(); });
    trimTimer_->SetEnabled(true);
}

TPlayerControlUnit::~TPlayerControlUnit() {
    // In start-up order: the module first, while everything its detach may
    // call still exists; the trim timer last.
    provider_.reset();
    ClassNameMap.reset();
    ContentManager.reset();
    SoundLock.reset();
    urlmon_.Reset();
    user32_.Reset();
    WaveSampleSizes.reset();
    SavedCursors.reset();
    trimTimer_.reset();
}

void TPlayerControlUnit::SetGlobalResourceHandler(TGlobalResourceHandler Handler) {
    ContentManager->SetGlobalResourceHandler(std::move(Handler));
}

void TPlayerControlUnit::TrimWorkingSet() {
    const HMODULE Kernel = GetModuleHandleA("kernel32.dll");
    if (Kernel == nullptr) return;
    const auto Trim = reinterpret_cast<TSetProcessWorkingSetSizeFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(Kernel, "SetProcessWorkingSetSize")));
    if (Trim != nullptr) Trim(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
}

}  // namespace tessaly
