/*
 * Tests the volume stage that the player puts between the module's wave calls and the device.
 * ScaleSamples is checked on raw bytes. The open, write and close replacements are then driven
 * against FakeWaveOut, which the fixture swaps in through RealWaveOut() for the duration of each
 * test. The fake finds its recorder through the installed TSoundTestState. A successful open
 * records the sample size under the handle, and writes to recorded handles are scaled by
 * state_.Volume. Close leaves the entry in place and does not run at the same time as a write.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "base/handles.h"
#include "isolation/interception.h"
#include "isolation/sound_hooks.h"
#include "isolation/unit_state.h"
#include "isolation/unit_state_fixture.h"
#include "runtime/module_fixtures.h"
#include "unit/code_provider.h"

namespace tessaly {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ScaleSamples, ScalesSignedSamplesTowardZero) {
    struct Case {
        const char* What;
        uint32_t SampleSize;
        int32_t Volume;
        Bytes In, Out;
    } Cases[] = {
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
    // Each case scales a copy in place, and sizes other than 1 and 2 leave the data unchanged.
    for (auto& C : Cases) {
        Bytes Data = C.In;
        ScaleSamples(Data.data(), static_cast<uint32_t>(Data.size()), C.SampleSize, C.Volume);
        EXPECT_EQ(Data, C.Out) << C.What;
    }
}

// The wave functions behind the replacements: records each call and what the
// device received. The functions have no context of their own: they find the
// fake in the installed unit state, where the fixture put it.
struct FakeWaveOut {
    MMRESULT OpenResult = MMSYSERR_NOERROR;
    MMRESULT WriteResult = MMSYSERR_NOERROR;
    // Handles are counted up from 0x100, so each successful open gives a distinct value.
    uintptr_t NextHandle = 0x100;
    std::vector<std::string> Calls;
    std::vector<Bytes> Received;
    HANDLE WriteEntered = nullptr;  // when set, Write signals it and waits for WriteRelease
    HANDLE WriteRelease = nullptr;

    static FakeWaveOut& Installed();

    static MMRESULT WINAPI Open(LPHWAVEOUT Handle, UINT, LPCWAVEFORMATEX, DWORD_PTR, DWORD_PTR, DWORD) {
        FakeWaveOut& Fake = Installed();
        Fake.Calls.push_back("open");
        // A failed open, or one without an out-pointer, as in a format query, hands out no handle.
        if (Fake.OpenResult == MMSYSERR_NOERROR && Handle != nullptr) {
            *Handle = reinterpret_cast<HWAVEOUT>(Fake.NextHandle++);
        }
        return Fake.OpenResult;
    }
    static MMRESULT WINAPI Write(HWAVEOUT, LPWAVEHDR Header, UINT) {
        FakeWaveOut& Fake = Installed();
        if (Fake.WriteEntered != nullptr) {
            SetEvent(Fake.WriteEntered);
            // Blocks inside the device call so that a test can start a concurrent close while the
            // write is still in progress.
            WaitForSingleObject(Fake.WriteRelease, 5000);
        }
        // The call is recorded after the wait, so if a close did not wait for the write, "close"
        // would appear before "write".
        Fake.Calls.push_back(Header != nullptr ? "write" : "write without header");
        if (Header == nullptr) return MMSYSERR_INVALPARAM;
        auto* Data = reinterpret_cast<uint8_t*>(Header->lpData);
        Fake.Received.emplace_back(Data, Data + Header->dwBufferLength);
        return Fake.WriteResult;
    }
    static MMRESULT WINAPI Close(HWAVEOUT) {
        Installed().Calls.push_back("close");
        return MMSYSERR_NOERROR;
    }
};

// The unit state of a sound test, which carries the fake device.
struct TSoundTestState : TUnitState {
    FakeWaveOut WaveOut;
};

FakeWaveOut& FakeWaveOut::Installed() {
    // A dynamic_cast is used because the installed state might be a plain TUnitState. If it is,
    // the exception surfaces in the test.
    auto* State = dynamic_cast<TSoundTestState*>(InstalledUnitState());
    if (State == nullptr) throw Exception("no sound test state is installed");
    return State->WaveOut;
}

class SoundHooks : public test::IsolationTest<TSoundTestState> {
  protected:
    void SetUp() override {
        IsolationTest::SetUp();
        saved_ = RealWaveOut();
        // The real device functions are replaced for the whole test and restored in TearDown,
        // before the base fixture tears down the state.
        RealWaveOut() = {&FakeWaveOut::Open, &FakeWaveOut::Write, &FakeWaveOut::Close};
    }
    void TearDown() override {
        RealWaveOut() = saved_;
        IsolationTest::TearDown();
    }

    static WAVEFORMATEX Format(WORD Bits) {
        WAVEFORMATEX Wave{};
        Wave.wFormatTag = WAVE_FORMAT_PCM;
        Wave.nChannels = 1;
        Wave.nSamplesPerSec = 8000;
        Wave.wBitsPerSample = Bits;
        // The block size is bits / 8 for one channel. For example, 16 bits gives 2 bytes per block
        // and 16000 bytes per second.
        Wave.nBlockAlign = static_cast<WORD>(Bits / 8);
        Wave.nAvgBytesPerSec = 8000u * Wave.nBlockAlign;
        return Wave;
    }
    HWAVEOUT Open(WORD Bits) {
        WAVEFORMATEX Wave = Format(Bits);
        HWAVEOUT Handle = nullptr;
        EXPECT_EQ(MyWaveOutOpen(&Handle, WAVE_MAPPER, &Wave, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        return Handle;
    }
    // Writes a copy of Data and returns what the device received.
    Bytes Write(HWAVEOUT Handle, Bytes Data) {
        WAVEHDR Header{};
        Header.lpData = reinterpret_cast<LPSTR>(Data.data());
        Header.dwBufferLength = static_cast<DWORD>(Data.size());
        // The replacement must return the device's own result unchanged.
        EXPECT_EQ(MyWaveOutWrite(Handle, &Header, sizeof Header), fake_.WriteResult);
        // The device receives the buffer after the replacement has scaled it, so the last received
        // copy shows the scaling.
        return fake_.Received.back();
    }

    FakeWaveOut& fake_ = state_.WaveOut;
    TWaveOutFunctions saved_{};
};

TEST_F(SoundHooks, OpenNotesTheSampleSizeOfEverySuccessfulOpen) {
    struct Case {
        WORD Bits;
        uint32_t SampleSize;
    } Cases[] = {{8, 1}, {16, 2}, {24, 3}, {32, 4}};
    for (const auto& C : Cases) {
        HWAVEOUT Handle = Open(C.Bits);
        uint32_t Size = 0;
        // The map is keyed by the handle's value truncated to 32 bits.
        EXPECT_TRUE(state_.WaveSampleSizes->Find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Handle)), Size));
        EXPECT_EQ(Size, C.SampleSize) << C.Bits;
    }
}

TEST_F(SoundHooks, AFailedOpenOrAFormatQueryLeavesTheMapUnchanged) {
    fake_.OpenResult = MMSYSERR_BADDEVICEID;
    WAVEFORMATEX Wave = Format(16);
    HWAVEOUT Handle = nullptr;
    // Device 7 with a failing open must not add an entry.
    EXPECT_EQ(MyWaveOutOpen(&Handle, 7, &Wave, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    fake_.OpenResult = MMSYSERR_NOERROR;
    // A format query passes a null handle pointer and must not add an entry either.
    EXPECT_EQ(MyWaveOutOpen(nullptr, WAVE_MAPPER, &Wave, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    EXPECT_TRUE(state_.WaveSampleSizes->Pairs().empty());
    EXPECT_EQ(fake_.Calls, (std::vector<std::string>{"open", "open"}));
}

TEST_F(SoundHooks, WritesToKnownHandlesAreScaledAndOthersPassUntouched) {
    state_.Volume = 50;
    HWAVEOUT Eight = Open(8);
    HWAVEOUT Sixteen = Open(16);
    HWAVEOUT Unknown = reinterpret_cast<HWAVEOUT>(0x9999);
    EXPECT_EQ(Write(Eight, {0x80, 0x7F}), (Bytes{0xC0, 0x3F}));
    EXPECT_EQ(Write(Sixteen, {0x00, 0x80, 0xAB}), (Bytes{0x00, 0xC0, 0xAB}));
    // 0x9999 was never opened, so no sample size is known and the bytes reach the device unscaled.
    EXPECT_EQ(Write(Unknown, {0x80, 0x7F}), (Bytes{0x80, 0x7F}));
    state_.Volume = 100;
    EXPECT_EQ(Write(Eight, {0x80, 0x7F, 0x01}), (Bytes{0x80, 0x7F, 0x01}));
    EXPECT_EQ(Write(Sixteen, {0x00, 0x80, 0xAB}), (Bytes{0x00, 0x80, 0xAB}));
}

TEST_F(SoundHooks, AWriteWithoutAHeaderGoesToTheDeviceAsItIs) {
    HWAVEOUT Handle = Open(8);
    EXPECT_EQ(MyWaveOutWrite(Handle, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    EXPECT_EQ(fake_.Calls, (std::vector<std::string>{"open", "write without header"}));
}

TEST_F(SoundHooks, WithoutTheSampleMapNoDeviceIsOpened) {
    state_.WaveSampleSizes.reset();
    WAVEFORMATEX Wave = Format(16);
    HWAVEOUT Handle = nullptr;
    EXPECT_EQ(MyWaveOutOpen(&Handle, WAVE_MAPPER, &Wave, 0, 0, CALLBACK_NULL), MMSYSERR_ERROR);
    EXPECT_TRUE(fake_.Calls.empty()) << "a device opened here would stay open behind the failure";
}

TEST_F(SoundHooks, ResultsPassThroughAndCloseKeepsTheEntry) {
    HWAVEOUT Handle = Open(16);
    fake_.WriteResult = MMSYSERR_NOMEM;
    Write(Handle, {1, 2});
    EXPECT_EQ(MyWaveOutClose(Handle), MMSYSERR_NOERROR);
    // The entry outlives the close, so the map still holds one pair.
    EXPECT_EQ(state_.WaveSampleSizes->Pairs().size(), 1u);
    EXPECT_EQ(fake_.Calls, (std::vector<std::string>{"open", "write", "close"}));
}

TEST_F(SoundHooks, AWriteAndAConcurrentCloseDoNotOverlap) {
    HWAVEOUT Handle = Open(16);
    // Manual-reset events stay signalled, so a late wait still returns at once.
    UniqueKernelHandle Entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueKernelHandle Release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    fake_.WriteEntered = Entered.Get();
    fake_.WriteRelease = Release.Get();
    std::thread Writer([&] { Write(Handle, {1, 2, 3, 4}); });
    ASSERT_EQ(WaitForSingleObject(Entered.Get(), 5000), WAIT_OBJECT_0);
    std::thread Closer([&] { MyWaveOutClose(Handle); });
    // The pause gives Closer time to reach the close while Write is still blocked.
    Sleep(50);
    SetEvent(Release.Get());
    Writer.join();
    Closer.join();
    // "close" comes after "write", so the close waited until the write had finished.
    EXPECT_EQ(fake_.Calls, (std::vector<std::string>{"open", "write", "close"}));
}

TEST_F(SoundHooks, TheModulesWaveCallsPassTheVolumeStage) {
    TFlashOCXLoader Loader;
    test::LoadFromBytes(Loader, test::FixtureBytes(L"fx_hooks.dll"));
    state_.Volume = 50;
    WAVEFORMATEX Wave = Format(8);
    Bytes Data{0x80, 0x40};
    WAVEHDR Header{};
    Header.lpData = reinterpret_cast<LPSTR>(Data.data());
    Header.dwBufferLength = 2;
    auto Play = test::ExportOf<MMRESULT(WINAPI*)(const WAVEFORMATEX*, WAVEHDR*)>(Loader, "HookPlay");
    EXPECT_EQ(Play(&Wave, &Header), MMSYSERR_NOERROR);
    EXPECT_EQ(fake_.Calls, (std::vector<std::string>{"open", "write", "close"}));
    ASSERT_EQ(fake_.Received.size(), 1u);
    // At volume 50, 0x80 (-128) becomes 0xC0 (-64) and 0x40 (64) becomes 0x20 (32). This shows the
    // module's own calls were scaled.
    EXPECT_EQ(fake_.Received[0], (Bytes{0xC0, 0x20}));
}

}  // namespace
}  // namespace tessaly
