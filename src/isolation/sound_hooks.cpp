#include "isolation/sound_hooks.h"

#include "base/barrier.h"
#include "base/little_endian.h"
#include "base/sync.h"
#include "isolation/unit_state.h"

namespace tessaly {

namespace {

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

// Each replacement holds SoundLock throughout; without it the call fails
// untouched.
MMRESULT WINAPI MyWaveOutOpen(LPHWAVEOUT Handle, UINT DeviceId, LPCWAVEFORMATEX Format, DWORD_PTR Callback,
                              DWORD_PTR Instance, DWORD Flags) {
    return Barrier<MMRESULT>(MMSYSERR_ERROR, [&]() -> MMRESULT {
        TUnitState* State = InstalledUnitState();
        if (State == nullptr || State->SoundLock == nullptr) return MMSYSERR_ERROR;
        TLockGuard Guard(*State->SoundLock);
        // Without the map the device is not opened at all: it would stay open behind a failure.
        if (State->WaveSampleSizes == nullptr) return MMSYSERR_ERROR;
        MMRESULT Result = RealWaveOut().Open(Handle, DeviceId, Format, Callback, Instance, Flags);
        if (Result == MMSYSERR_NOERROR && Handle != nullptr && Format != nullptr) {
            State->WaveSampleSizes->Add(HandleKey(*Handle), Format->wBitsPerSample / 8u);
        }
        return Result;
    });
}

MMRESULT WINAPI MyWaveOutWrite(HWAVEOUT Handle, LPWAVEHDR Header, UINT HeaderSize) {
    return Barrier<MMRESULT>(MMSYSERR_ERROR, [&]() -> MMRESULT {
        TUnitState* State = InstalledUnitState();
        if (State == nullptr || State->SoundLock == nullptr) return MMSYSERR_ERROR;
        TLockGuard Guard(*State->SoundLock);
        if (Header != nullptr && Header->lpData != nullptr) {
            if (State->WaveSampleSizes == nullptr) return MMSYSERR_ERROR;
            uint32_t SampleSize = 0;
            if (State->WaveSampleSizes->Find(HandleKey(Handle), SampleSize)) {
                ScaleSamples(reinterpret_cast<uint8_t*>(Header->lpData), Header->dwBufferLength, SampleSize,
                             State->Volume);
            }
        }
        return RealWaveOut().Write(Handle, Header, HeaderSize);
    });
}

MMRESULT WINAPI MyWaveOutClose(HWAVEOUT Handle) {
    return Barrier<MMRESULT>(MMSYSERR_ERROR, [&]() -> MMRESULT {
        TUnitState* State = InstalledUnitState();
        if (State == nullptr || State->SoundLock == nullptr) return MMSYSERR_ERROR;
        TLockGuard Guard(*State->SoundLock);
        return RealWaveOut().Close(Handle);
    });
}

}  // namespace tessaly
