#include "isolation/sound_hooks.h"

#include <type_traits>

#include "base/barrier.h"
#include "base/errors.h"
#include "base/sync.h"
#include "isolation/unit_state.h"

namespace tessaly {

static_assert(std::is_same_v<decltype(&MyWaveOutOpen), decltype(&::waveOutOpen)>);
static_assert(std::is_same_v<decltype(&MyWaveOutWrite), decltype(&::waveOutWrite)>);
static_assert(std::is_same_v<decltype(&MyWaveOutClose), decltype(&::waveOutClose)>);

namespace {

TUnitState& State() {
    TUnitState* state = InstalledUnitState();
    if (state == nullptr) throw Exception("No player-control unit runs");
    return *state;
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
    auto product = static_cast<int32_t>(static_cast<uint32_t>(Sample) * static_cast<uint32_t>(Volume));
    return product / 100;
}

}  // namespace

void TMapCardinal2Cardinal::Add(uint32_t Key, uint32_t Value) { pairs_.push_back({Key, Value}); }

bool TMapCardinal2Cardinal::Find(uint32_t Key, uint32_t& Value) const {
    for (const TCardinalPair& pair : pairs_) {
        if (pair.Key == Key) {
            Value = pair.Value;
            return true;
        }
    }
    return false;
}

TWaveOutFunctions& RealWaveOut() {
    static TWaveOutFunctions functions{&::waveOutOpen, &::waveOutWrite, &::waveOutClose};
    return functions;
}

void ScaleSamples(uint8_t* Data, uint32_t Count, uint32_t SampleSize, int32_t Volume) {
    if (SampleSize == 1) {
        for (uint32_t i = 0; i < Count; ++i)
            Data[i] = static_cast<uint8_t>(Scale(static_cast<int8_t>(Data[i]), Volume));
    } else if (SampleSize == 2) {
        for (uint32_t i = 0; i + 1 < Count; i += 2) {
            auto sample = static_cast<int16_t>(static_cast<uint16_t>(Data[i] | (Data[i + 1] << 8)));
            auto scaled = static_cast<uint16_t>(Scale(sample, Volume));
            Data[i] = static_cast<uint8_t>(scaled);
            Data[i + 1] = static_cast<uint8_t>(scaled >> 8);
        }
    }
}

MMRESULT WINAPI MyWaveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                              DWORD_PTR dwInstance, DWORD fdwOpen) {
    return Barrier<MMRESULT>(MMSYSERR_ERROR, [&]() -> MMRESULT {
        TLockGuard guard(Lock());
        // Without the map the device is not opened at all: it would stay open behind a failure.
        TMapCardinal2Cardinal& sampleSizes = SampleSizes();
        MMRESULT result = RealWaveOut().Open(phwo, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
        if (result == MMSYSERR_NOERROR && phwo != nullptr && pwfx != nullptr) {
            sampleSizes.Add(HandleKey(*phwo), pwfx->wBitsPerSample / 8u);
        }
        return result;
    });
}

MMRESULT WINAPI MyWaveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    return Barrier<MMRESULT>(MMSYSERR_ERROR, [&]() -> MMRESULT {
        TLockGuard guard(Lock());
        uint32_t sampleSize = 0;
        if (pwh != nullptr && pwh->lpData != nullptr && SampleSizes().Find(HandleKey(hwo), sampleSize)) {
            ScaleSamples(reinterpret_cast<uint8_t*>(pwh->lpData), pwh->dwBufferLength, sampleSize, State().Volume);
        }
        return RealWaveOut().Write(hwo, pwh, cbwh);
    });
}

MMRESULT WINAPI MyWaveOutClose(HWAVEOUT hwo) {
    return Barrier<MMRESULT>(MMSYSERR_ERROR, [&]() -> MMRESULT {
        TLockGuard guard(Lock());
        return RealWaveOut().Close(hwo);
    });
}

}  // namespace tessaly
