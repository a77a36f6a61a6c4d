/*
 * Tests the volume stage for wave output. ScaleSamples is checked directly on byte buffers. The
 * MyWaveOut replacements are checked against FakeWaveOut, which SoundHooks installs in place of
 * the real wave functions through RealWaveOut(). A successful open records the handle's sample
 * size in the unit state's WaveSampleSizes map, and a later write through that handle is scaled by
 * State.Volume before it reaches the device. The last test drives the same path from the fx_hooks
 * fixture module's own exports.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "isolation/interception.h"
#include "isolation/sound_hooks.h"
#include "isolation/unit_state.h"
#include "runtime/module_fixtures.h"
#include "unit/code_provider.h"

namespace tessaly {
namespace {

using Bytes = std::vector<uint8_t>;

// Samples are read as signed little-endian values of SampleSize bytes and scaled by Volume/100,
// rounding toward zero. At 50, 8-bit 0x7F (127) gives 63 (0x3F), 0xFF (-1) gives 0, and 16-bit
// 0x8000 (-32768) gives -16384, stored as 0x00 0xC0. Only 1- and 2-byte samples are scaled, and a
// trailing partial sample is left as it is.
TEST(ScaleSamples, ScalesSignedSamplesTowardZero) {
    struct Case {
        const char* What;
        uint32_t SampleSize;
        int32_t Volume;
        Bytes In, Out;
    } cases[] = {
        {"8-bit as two's complement",
         1,
         50,
         {0x80, 0x7F, 0xFF, 0x01, 0x02, 0x00},
         {0xC0, 0x3F, 0x00, 0x00, 0x01, 0x00}},
        {"8-bit at 100", 1, 100, {0x80, 0x7F, 0xFF, 0x01}, {0x80, 0x7F, 0xFF, 0x01}},
        {"8-bit silenced", 1, 0, {0x80, 0x7F}, {0x00, 0x00}},
        {"16-bit, odd length",
         2,
         50,
         {0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0xAB},
         {0x00, 0xC0, 0xFF, 0x3F, 0x00, 0x00, 0xAB}},
        {"16-bit at 100", 2, 100, {0x00, 0x80, 0x34, 0x12}, {0x00, 0x80, 0x34, 0x12}},
        {"24-bit untouched", 3, 50, {0x00, 0x00, 0x80}, {0x00, 0x00, 0x80}},
        {"0-byte samples untouched", 0, 50, {0x80}, {0x80}},
        // The product wraps as a 32-bit value before the division.
        {"8-bit, product beyond 32 bits", 1, 20000000, {0x7F, 0x80}, {0x98, 0x28}},
        {"16-bit, product beyond 32 bits", 2, 70000, {0xFF, 0x7F, 0x00, 0x80}, {0x1C, 0xA1, 0x28, 0x5C}},
    };
    // Traced overflow case: 127 * 20000000 is 2540000000, which wraps to -1754967296; divided by
    // 100 that is -17549672, whose low byte is 0x98, the first expected byte. Likewise -128 wraps
    // to 1734967296, which divides to 17349672, low byte 0x28.
    for (auto& c : cases) {
        // ScaleSamples works in place, so the input is copied and the whole buffer is compared,
        // trailing bytes included.
        Bytes data = c.In;
        ScaleSamples(data.data(), static_cast<uint32_t>(data.size()), c.SampleSize, c.Volume);
        EXPECT_EQ(data, c.Out) << c.What;
    }
}

// The wave functions behind the replacements: records each call and what the device received.
struct FakeWaveOut {
    // The replacements are plain WINAPI function pointers with no context argument, so they reach
    // the test's instance through this pointer, which is set only between SetUp and TearDown.
    static FakeWaveOut* Current;

    MMRESULT OpenResult = MMSYSERR_NOERROR;
    MMRESULT WriteResult = MMSYSERR_NOERROR;
    // Each successful open hands out the next value (0x100, 0x101 and so on); no device stands
    // behind these handles.
    uintptr_t NextHandle = 0x100;
    std::vector<std::string> Calls;
    std::vector<Bytes> Received;
    HANDLE WriteEntered = nullptr;  // when set, Write signals it and waits for WriteRelease
    HANDLE WriteRelease = nullptr;

    // A failed open, or a null handle pointer as in a format query, still records "open" but
    // writes no handle.
    static MMRESULT WINAPI Open(LPHWAVEOUT Handle, UINT, LPCWAVEFORMATEX, DWORD_PTR, DWORD_PTR, DWORD) {
        Current->Calls.push_back("open");
        if (Current->OpenResult == MMSYSERR_NOERROR && Handle != nullptr) {
            *Handle = reinterpret_cast<HWAVEOUT>(Current->NextHandle++);
        }
        return Current->OpenResult;
    }
    static MMRESULT WINAPI Write(HWAVEOUT, LPWAVEHDR Header, UINT) {
        if (Current->WriteEntered != nullptr) {
            SetEvent(Current->WriteEntered);
            // The call is recorded only after the release, so a write appears in Calls when it
            // finishes, and a close that ran during the wait would be listed before it. The wait
            // gives up after 5000 ms so that a stuck test still ends.
            WaitForSingleObject(Current->WriteRelease, 5000);
        }
        Current->Calls.push_back(Header != nullptr ? "write" : "write without header");
        if (Header == nullptr) return MMSYSERR_INVALPARAM;
        auto* data = reinterpret_cast<uint8_t*>(Header->lpData);
        // This is a copy of the buffer as it arrived, after any scaling by the replacement.
        Current->Received.emplace_back(data, data + Header->dwBufferLength);
        return Current->WriteResult;
    }
    static MMRESULT WINAPI Close(HWAVEOUT) {
        Current->Calls.push_back("close");
        return MMSYSERR_NOERROR;
    }
};
FakeWaveOut* FakeWaveOut::Current = nullptr;

class SoundHooks : public test::IsolationTest {
  protected:
    void SetUp() override {
        IsolationTest::SetUp();
        // The real function table is saved here and restored in TearDown, so the fake stays in
        // place for one test only.
        saved_ = RealWaveOut();
        FakeWaveOut::Current = &fake_;
        RealWaveOut() = {&FakeWaveOut::Open, &FakeWaveOut::Write, &FakeWaveOut::Close};
    }
    void TearDown() override {
        RealWaveOut() = saved_;
        FakeWaveOut::Current = nullptr;
        // 100 is the volume at which ScaleSamples leaves samples unchanged, so a test that lowered
        // the volume cannot affect the next one.
        State.Volume = 100;
        IsolationTest::TearDown();
    }

    static WAVEFORMATEX Format(WORD Bits) {
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 1;
        format.nSamplesPerSec = 8000;
        format.wBitsPerSample = Bits;
        // The block alignment is the bytes per mono sample: 16 bits gives 2 and 24 bits gives 3.
        format.nBlockAlign = static_cast<WORD>(Bits / 8);
        format.nAvgBytesPerSec = 8000u * format.nBlockAlign;
        return format;
    }
    HWAVEOUT Open(WORD Bits) {
        WAVEFORMATEX format = Format(Bits);
        HWAVEOUT handle = nullptr;
        EXPECT_EQ(MyWaveOutOpen(&handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        return handle;
    }
    // Writes a copy of Data and returns what the device received.
    Bytes Write(HWAVEOUT Handle, Bytes Data) {
        WAVEHDR header{};
        header.lpData = reinterpret_cast<LPSTR>(Data.data());
        header.dwBufferLength = static_cast<DWORD>(Data.size());
        // Data is a by-value copy, so the header points into this function's own buffer.
        // Received.back() is valid only when the call reached the fake's Write.
        EXPECT_EQ(MyWaveOutWrite(Handle, &header, sizeof header), fake_.WriteResult);
        return fake_.Received.back();
    }

    FakeWaveOut fake_;
    TWaveOutFunctions saved_{};
};

TEST_F(SoundHooks, OpenNotesTheSampleSizeOfEverySuccessfulOpen) {
    struct Case {
        WORD Bits;
        uint32_t SampleSize;
    } cases[] = {{8, 1}, {16, 2}, {24, 3}, {32, 4}};
    for (const auto& c : cases) {
        HWAVEOUT handle = Open(c.Bits);
        uint32_t size = 0;
        // The map is keyed by the handle value cut to 32 bits.
        EXPECT_TRUE(State.WaveSampleSizes->Find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)), size));
        EXPECT_EQ(size, c.SampleSize) << c.Bits;
    }
}

TEST_F(SoundHooks, AFailedOpenOrAFormatQueryLeavesTheMapUnchanged) {
    fake_.OpenResult = MMSYSERR_BADDEVICEID;
    WAVEFORMATEX format = Format(16);
    HWAVEOUT handle = nullptr;
    // Device 7 with a failing open, then a WAVE_FORMAT_QUERY with no handle pointer: both reach
    // the fake, yet neither leaves an entry.
    EXPECT_EQ(MyWaveOutOpen(&handle, 7, &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    fake_.OpenResult = MMSYSERR_NOERROR;
    EXPECT_EQ(MyWaveOutOpen(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    EXPECT_TRUE(State.WaveSampleSizes->Pairs().empty());
    EXPECT_EQ(fake_.Calls, (std::vector<std::string>{"open", "open"}));
}

TEST_F(SoundHooks, WritesToKnownHandlesAreScaledAndOthersPassUntouched) {
    State.Volume = 50;
    HWAVEOUT eight = Open(8);
    HWAVEOUT sixteen = Open(16);
    // 0x9999 never came from an open, so it has no sample size and its data goes out unscaled even
    // at volume 50.
    HWAVEOUT unknown = reinterpret_cast<HWAVEOUT>(0x9999);
    EXPECT_EQ(Write(eight, {0x80, 0x7F}), (Bytes{0xC0, 0x3F}));
    // 0x8000 is -32768, which halves to -16384 (0xC000), stored low byte first. The odd trailing
    // 0xAB is not a full sample and stays.
    EXPECT_EQ(Write(sixteen, {0x00, 0x80, 0xAB}), (Bytes{0x00, 0xC0, 0xAB}));
    EXPECT_EQ(Write(unknown, {0x80, 0x7F}), (Bytes{0x80, 0x7F}));
    State.Volume = 100;
    EXPECT_EQ(Write(eight, {0x80, 0x7F, 0x01}), (Bytes{0x80, 0x7F, 0x01}));
    EXPECT_EQ(Write(sixteen, {0x00, 0x80, 0xAB}), (Bytes{0x00, 0x80, 0xAB}));
}

TEST_F(SoundHooks, AWriteWithoutAHeaderGoesToTheDeviceAsItIs) {
    HWAVEOUT handle = Open(8);
    EXPECT_EQ(MyWaveOutWrite(handle, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    EXPECT_EQ(fake_.Calls, (std::vector<std::string>{"open", "write without header"}));
}

TEST_F(SoundHooks, WithoutTheSampleMapNoDeviceIsOpened) {
    State.WaveSampleSizes.reset();
    WAVEFORMATEX format = Format(16);
    HWAVEOUT handle = nullptr;
    EXPECT_EQ(MyWaveOutOpen(&handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_ERROR);
    EXPECT_TRUE(fake_.Calls.empty()) << "a device opened here would stay open behind the failure";
}

TEST_F(SoundHooks, ResultsPassThroughAndCloseKeepsTheEntry) {
    HWAVEOUT handle = Open(16);
    fake_.WriteResult = MMSYSERR_NOMEM;
    // Write's own check compares the result with WriteResult, so MMSYSERR_NOMEM must come back
    // unchanged.
    Write(handle, {1, 2});
    EXPECT_EQ(MyWaveOutClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(State.WaveSampleSizes->Pairs().size(), 1u);
    EXPECT_EQ(fake_.Calls, (std::vector<std::string>{"open", "write", "close"}));
}

TEST_F(SoundHooks, AWriteAndAConcurrentCloseDoNotOverlap) {
    HWAVEOUT handle = Open(16);
    // These are manual-reset events, so a signal stays set until the waiting side sees it.
    UniqueKernelHandle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueKernelHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    fake_.WriteEntered = entered.Get();
    fake_.WriteRelease = release.Get();
    std::thread writer([&] { Write(handle, {1, 2, 3, 4}); });
    // The writer is now blocked inside the fake's Write, with the replacement's call still in
    // progress.
    ASSERT_EQ(WaitForSingleObject(entered.Get(), 5000), WAIT_OBJECT_0);
    std::thread closer([&] { MyWaveOutClose(handle); });
    // This gives the closer time to reach the fake if nothing holds it back. With the two calls
    // kept apart, the close waits for the write, and "close" is recorded last.
    Sleep(50);
    SetEvent(release.Get());
    writer.join();
    closer.join();
    EXPECT_EQ(fake_.Calls, (std::vector<std::string>{"open", "write", "close"}));
}

TEST_F(SoundHooks, TheModulesWaveCallsPassTheVolumeStage) {
    TFlashOCXLoader loader;
    test::LoadFromBytes(loader, test::FixtureBytes(L"fx_hooks.dll"));
    State.Volume = 50;
    WAVEFORMATEX format = Format(8);
    Bytes data{0x80, 0x40};
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(data.data());
    header.dwBufferLength = 2;
    // HookPlay opens, writes and closes a device, as the expected calls show, and those calls end
    // in the fake installed by SetUp.
    auto play = test::ExportOf<MMRESULT(WINAPI*)(const WAVEFORMATEX*, WAVEHDR*)>(loader, "HookPlay");
    EXPECT_EQ(play(&format, &header), MMSYSERR_NOERROR);
    EXPECT_EQ(fake_.Calls, (std::vector<std::string>{"open", "write", "close"}));
    ASSERT_EQ(fake_.Received.size(), 1u);
    // At volume 50, 0x80 (-128) becomes -64 (0xC0) and 0x40 (64) becomes 32 (0x20).
    EXPECT_EQ(fake_.Received[0], (Bytes{0xC0, 0x20}));
}

}  // namespace
}  // namespace tessaly
