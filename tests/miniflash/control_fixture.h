// The fixture of the tests that host the control: a folder, a trace file
// and a hosted control, with helpers to play movies and read the trace.
#pragma once

#include <windows.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "container.h"
#include "support/fixtures.h"

namespace miniflash::test {

inline std::vector<std::string> ReadLines(const std::wstring& Path) {
    auto Bytes = tessaly::test::ReadFileBytes(Path);
    std::istringstream Text(std::string(Bytes.begin(), Bytes.end()));
    std::vector<std::string> Lines;
    for (std::string Line; std::getline(Text, Line);) Lines.push_back(Line);
    return Lines;
}

inline bool HasLine(const std::vector<std::string>& Lines, const std::string& Start) {
    for (const auto& L : Lines)
        if (L.rfind(Start, 0) == 0) return true;
    return false;
}

inline BSTR Bstr(const wchar_t* Text) { return SysAllocString(Text); }

inline std::wstring TakeBstr(BSTR Value) {
    std::wstring Out = Value ? Value : L"";
    SysFreeString(Value);
    return Out;
}

// Every test gets a folder, a trace file and a hosted control.
class Control : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(MiniflashModule(), nullptr);
        tracePath_ = dir_.File(L"trace.txt");
        SetEnvironmentVariableW(L"MINIFLASH_TRACE", tracePath_.c_str());
        host_.Create();
    }
    void TearDown() override {
        host_.Close();
        SetEnvironmentVariableW(L"MINIFLASH_TRACE", nullptr);
    }
    std::wstring WriteMovie(const std::wstring& Name, const std::vector<uint8_t>& Bytes) {
        std::wstring Path = dir_.File(Name);
        tessaly::test::WriteFileBytes(Path, Bytes);
        return Path;
    }
    // Loads a movie into layer 0 through Movie and waits until it is complete.
    void Play(const std::wstring& Path) {
        BSTR Url = Bstr(FileUrl(Path).c_str());
        ASSERT_EQ(host_.Flash()->put_Movie(Url), S_OK);
        SysFreeString(Url);
        ASSERT_TRUE(PumpUntil([&] {
            long State = 0;
            host_.Flash()->get_ReadyState(&State);
            return State == 4;
        }));
    }
    // Loads a movie and waits until it was read to its end, whole or not.
    void Load(const std::wstring& Name, const std::vector<uint8_t>& Bytes) {
        BSTR Url = Bstr(FileUrl(WriteMovie(Name, Bytes)).c_str());
        ASSERT_EQ(host_.Flash()->put_Movie(Url), S_OK);
        SysFreeString(Url);
        ASSERT_TRUE(PumpUntil([&] { return HasLine(Trace(), "movie layer=0 "); }))
            << "the download of " << Name.c_str();
    }
    std::vector<std::string> Trace() { return ReadLines(tracePath_); }

    tessaly::test::TempDir dir_;
    std::wstring tracePath_;
    TestContainer host_;
};

}  // namespace miniflash::test
