// The module's wave output through the player's volume stage: waveOutOpen
// notes each device's sample size, waveOutWrite scales every buffer by Volume,
// and all three run under SoundLock.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <vector>

namespace tessaly {

struct TCardinalPair {
    uint32_t Key;
    uint32_t Value;
};

// Pairs in insertion order; used only under SoundLock.
class TMapCardinal2Cardinal {
  public:
    // Appends a pair; an existing pair with the same key stays first.
    void Add(uint32_t Key, uint32_t Value);
    // The value of the first pair with Key and true; false when none.
    bool Find(uint32_t Key, uint32_t& Value) const;
    const std::vector<TCardinalPair>& Pairs() const { return pairs_; }

  private:
    std::vector<TCardinalPair> pairs_;
};

// The real wave functions that the replacements call: the player's own
// bindings, which tests may swap for fakes (the machine may have no device).
struct TWaveOutFunctions {
    decltype(&::waveOutOpen) Open;
    decltype(&::waveOutWrite) Write;
    decltype(&::waveOutClose) Close;
};
TWaveOutFunctions& RealWaveOut();

// Scales Count bytes of samples of SampleSize bytes by Volume percent, as
// signed values, truncating toward zero; other sample sizes are left alone,
// and so is a trailing incomplete sample.
void ScaleSamples(uint8_t* Data, uint32_t Count, uint32_t SampleSize, int32_t Volume);

MMRESULT WINAPI MyWaveOutOpen(LPHWAVEOUT Handle, UINT DeviceId, LPCWAVEFORMATEX Format, DWORD_PTR Callback,
                              DWORD_PTR Instance, DWORD Flags);
MMRESULT WINAPI MyWaveOutWrite(HWAVEOUT Handle, LPWAVEHDR Header, UINT HeaderSize);
MMRESULT WINAPI MyWaveOutClose(HWAVEOUT Handle);

}  // namespace tessaly
