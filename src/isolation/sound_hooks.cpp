#include "isolation/sound_hooks.h"

#include <type_traits>

#include "base/barrier.h"
#include "base/errors.h"
#include "base/little_endian.h"
#include "base/sync.h"
#include "isolation/unit_state.h"

namespace tessaly {

static_assert(std::is_same_v<decltype(&MyWaveOutOpen), decltype(&::waveOutOpen)>);
static_assert(std::is_same_v<decltype(&MyWaveOutWrite), decltype(&::waveOutWrite)>);
static_assert(std::is_same_v<decltype(&MyWaveOutClose), decltype(&::waveOutClose)>);

namespace {

TUnitState& State() {
    TUnitState* State = InstalledUnitState();
    if (State == nullptr) throw Exception("No player-control unit runs");
    return *State;
}

TCriticalSection& Lock() {
    if (State().SoundLock == nullptr) throw Exception("SoundLock is not initialised");
    return *State().SoundLock;
}

TMapCardinal2Cardinal& SampleSizes() {
    if (State().WaveSampleSizes == nullptr) throw Exception("WaveSampleSizes is not created");
    return *State().WaveSampleSizes;
}

uint32_t HandleKey(HWAVEOUT Handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Handle)); }

// Sample * Volume div 100 in 32-bit arithmetic: the product wraps as a 32-bit
// value would, the division truncates toward zero.
int32_t Scale(int32_t Sample, int32_t Volume) {
    auto Product = static_cast<int32_t>(static_cast<uint32_t>(Sample) * static_cast<uint32_t>(Volume));
    return Product / 100;
}

}  // namespace

void TMapCardinal2Cardinal::Add(uint32_t Key, uint32_t Value) { pairs_.push_back({Key, Value}); }

bool TMapCardinal2Cardinal::Find(uint32_t Key, uint32_t& Value) const {
    for (const TCardinalPair& Pair : pairs_) {
        if (Pair.Key == Key) {
            Value = Pair.Value;
            return true;
        }
    }
    return false;
}

TWaveOutFunctions& RealWaveOut() {
    static TWaveOutFunctions g_functions{&::waveOutOpen, &::waveOutWrite, &::waveOutClose};
    return g_functions;
}

void ScaleSamples(uint8_t* Data, uint32_t Count, uint32_t SampleSize, int32_t Volume) {
    if (SampleSize == 1) {
        for (uint32_t I = 0; I < Count; ++I)
            Data[I] = static_cast<uint8_t>(Scale(static_cast<int8_t>(Data[I]), Volume));
    } else if (SampleSize == 2) {
        for (uint32_t I = 0; I + 1 < Count; I += 2) {
            auto Sample = static_cast<int16_t>(LoadLE16(Data + I));
            StoreLE16(Data + I, static_cast<uint16_t>(Scale(Sample, Volume)));
        }
    }
}

MMRESULT WINAPI MyWaveOutOpen(LPHWAVEOUT Phwo, UINT UDeviceID, LPCWAVEFORMATEX Pwfx, DWORD_PTR DwCallback,
                              DWORD_PTR DwInstance, DWORD FdwOpen) {
    return Barrier<MMRESULT>(MMSYSERR_ERROR, [&]() -> MMRESULT {
        TLockGuard Guard(Lock());
        // Without the map the device is not opened at all: it would stay open behind a failure.
        TMapCardinal2Cardinal& Sizes = SampleSizes();
        MMRESULT Result = RealWaveOut().Open(Phwo, UDeviceID, Pwfx, DwCallback, DwInstance, FdwOpen);
        if (Result == MMSYSERR_NOERROR && Phwo != nullptr && Pwfx != nullptr) {
            Sizes.Add(HandleKey(*Phwo), Pwfx->wBitsPerSample / 8u);
        }
        return Result;
    });
}

MMRESULT WINAPI MyWaveOutWrite(HWAVEOUT Hwo, LPWAVEHDR Pwh, UINT Cbwh) {
    return Barrier<MMRESULT>(MMSYSERR_ERROR, [&]() -> MMRESULT {
        TLockGuard Guard(Lock());
        uint32_t SampleSize = 0;
        if (Pwh != nullptr && Pwh->lpData != nullptr && SampleSizes().Find(HandleKey(Hwo), SampleSize)) {
            ScaleSamples(reinterpret_cast<uint8_t*>(Pwh->lpData), Pwh->dwBufferLength, SampleSize, State().Volume);
        }
        return RealWaveOut().Write(Hwo, Pwh, Cbwh);
    });
}

MMRESULT WINAPI MyWaveOutClose(HWAVEOUT Hwo) {
    return Barrier<MMRESULT>(MMSYSERR_ERROR, [&]() -> MMRESULT {
        TLockGuard Guard(Lock());
        return RealWaveOut().Close(Hwo);
    });
}

}  // namespace tessaly
