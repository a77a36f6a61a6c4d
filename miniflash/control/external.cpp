// Built-in external calls reached through CallFunction:
//   readFile(path[, "ansi"])   size and FNV-1a hash of a file, read through the file API
//   playTone(hertz, ms)        a short sine tone through wave output; the open result
//   flashCall(request)         fires FlashCall with request; returns what SetReturnValue set
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/handles.h"
#include "flash_object.h"
#include "swf/invoke.h"
#include "swf/swf.h"
#include "trace.h"

namespace miniflash {
namespace {

std::wstring Property(const char* Id, const std::wstring& ValueXml) {
    return L"<property id=\"" + FromUtf8(Id) + L"\">" + ValueXml + L"</property>";
}

std::wstring StringXml(const std::string& Text) {
    return L"<string>" + FromUtf8(tessaly::swf::EscapeXml(Text)) + L"</string>";
}

std::wstring NumberXml(long long Value) { return L"<number>" + std::to_wstring(Value) + L"</number>"; }

std::wstring ErrorXml(const char* Where, DWORD Code) {
    return L"<object>" + Property("error", StringXml(Where)) + Property("code", NumberXml(Code)) + L"</object>";
}

}  // namespace

HRESULT FlashObject::RunExternalCall(const std::wstring& Request, std::wstring& Response) {
    auto Call = tessaly::swf::ParseInvoke(ToUtf8(Request));
    if (!Call) {
        TraceLine("external")("name", "")("result", "malformed");
        return E_INVALIDARG;
    }
    auto Argument = [&](size_t Index) {
        return Index < Call->Arguments.size() ? FromUtf8(Call->Arguments[Index].Text) : std::wstring();
    };
    auto Number = [&](size_t Index, int Default) {
        std::wstring Text = Argument(Index);
        return Text.empty() ? Default : static_cast<int>(std::wcstol(Text.c_str(), nullptr, 10));
    };
    if (Call->Name == "readFile") {
        Response = ReadFileCall(Argument(0), Argument(1) == L"ansi");
    } else if (Call->Name == "playTone") {
        Response = PlayToneCall(Number(0, 440), Number(1, 100));
    } else if (Call->Name == "flashCall") {
        returnValueSet_ = false;
        returnValue_.clear();
        FireFlashCall(Argument(0));
        Response = returnValueSet_ ? returnValue_ : L"<undefined/>";
    } else {
        TraceLine("external")("name", std::string_view(Call->Name))("result", "unknown");
        return E_FAIL;
    }
    TraceLine("external")("name", std::string_view(Call->Name))("result", std::wstring_view(Response));
    return S_OK;
}

std::wstring FlashObject::ReadFileCall(const std::wstring& Path, bool Ansi) {
    tessaly::UniqueFileHandle File;
    if (Ansi) {
        std::string Narrow(
            static_cast<size_t>(WideCharToMultiByte(CP_ACP, 0, Path.c_str(), -1, nullptr, 0, nullptr, nullptr)), '\0');
        WideCharToMultiByte(CP_ACP, 0, Path.c_str(), -1, Narrow.data(), static_cast<int>(Narrow.size()), nullptr,
                            nullptr);
        File.Reset(CreateFileA(Narrow.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        TraceLine("api", "CreateFileA")("path", std::wstring_view(Path))("result", File ? "ok" : "failed");
    } else {
        File.Reset(CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        TraceLine("api", "CreateFileW")("path", std::wstring_view(Path))("result", File ? "ok" : "failed");
    }
    if (!File) return ErrorXml("open", GetLastError());

    // The wide path sizes and seeks with the 64-bit functions, looked up at
    // run time as on systems that may lack them; the ANSI path with the older pair.
    uint64_t Size = 0;
    bool Sized = false;
    if (!Ansi) {
        if (auto SizeEx = LookUpGetFileSizeEx()) {
            LARGE_INTEGER Large{};
            Sized = SizeEx(File.Get(), &Large) != FALSE;
            Size = static_cast<uint64_t>(Large.QuadPart);
            TraceLine("api", "GetFileSizeEx")("size", static_cast<long long>(Size))("result", Sized ? "ok" : "failed");
        }
    }
    if (!Sized) {
        DWORD High = 0;
        DWORD Low = GetFileSize(File.Get(), &High);
        Sized = !(Low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR);
        Size = (static_cast<uint64_t>(High) << 32) | Low;
        TraceLine("api", "GetFileSize")("size", static_cast<long long>(Size))("result", Sized ? "ok" : "failed");
    }
    bool AtStart = false;
    if (!Ansi) {
        if (auto SeekEx = LookUpSetFilePointerEx()) {
            LARGE_INTEGER Zero{}, Position{};
            AtStart = SeekEx(File.Get(), Zero, &Position, FILE_BEGIN) && Position.QuadPart == 0;
            TraceLine("api", "SetFilePointerEx")("result", AtStart ? "ok" : "failed");
        }
    }
    if (!AtStart) {
        AtStart = SetFilePointer(File.Get(), 0, nullptr, FILE_BEGIN) == 0;
        TraceLine("api", "SetFilePointer")("result", AtStart ? "ok" : "failed");
    }
    std::vector<uint8_t> Bytes;
    bool ReadOk = Sized && AtStart && Size <= tessaly::swf::kMaxMovieBytes;
    if (ReadOk) {
        Bytes.resize(static_cast<size_t>(Size));
        size_t Done = 0;
        while (Done < Bytes.size()) {
            DWORD Read = 0;
            if (!ReadFile(File.Get(), Bytes.data() + Done, static_cast<DWORD>(Bytes.size() - Done), &Read, nullptr) ||
                Read == 0)
                break;
            Done += Read;
        }
        ReadOk = Done == Bytes.size();
        TraceLine("api", "ReadFile")("bytes", static_cast<long long>(Done))("result", ReadOk ? "ok" : "failed");
    }
    // Closed here rather than by the holder, so the trace shows the result.
    BOOL Closed = CloseHandle(File.Release());
    TraceLine("api", "CloseHandle")("result", Closed ? "ok" : "failed");
    if (!ReadOk) return ErrorXml("read", GetLastError());
    return L"<object>" + Property("size", NumberXml(static_cast<long long>(Bytes.size()))) +
           Property("hash", StringXml(tessaly::swf::HashText(Bytes))) + L"</object>";
}

std::wstring FlashObject::PlayToneCall(int Frequency, int Milliseconds) {
    Frequency = std::clamp(Frequency, 20, 20000);
    Milliseconds = std::clamp(Milliseconds, 1, 2000);
    WAVEFORMATEX Format{};
    Format.wFormatTag = WAVE_FORMAT_PCM;
    Format.nChannels = 1;
    Format.nSamplesPerSec = 22050;
    Format.wBitsPerSample = 16;
    Format.nBlockAlign = 2;
    Format.nAvgBytesPerSec = Format.nSamplesPerSec * Format.nBlockAlign;

    HWND Window = CreateWindowExA(0, kSoundClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ModuleInstance(), nullptr);
    TraceLine("api", "CreateWindowExA")("class", std::string_view(kSoundClass))("result", Window ? "ok" : "failed");
    HWAVEOUT Device = nullptr;
    MMRESULT Opened = waveOutOpen(&Device, WAVE_MAPPER, &Format, reinterpret_cast<DWORD_PTR>(Window), 0,
                                  Window ? CALLBACK_WINDOW : CALLBACK_NULL);
    TraceLine("api", "waveOutOpen")("result", static_cast<long long>(Opened));
    MMRESULT Written = MMSYSERR_ERROR;
    if (Opened == MMSYSERR_NOERROR) {
        std::vector<int16_t> Samples(static_cast<size_t>(Format.nSamplesPerSec) * Milliseconds / 1000);
        for (size_t I = 0; I < Samples.size(); ++I)
            Samples[I] =
                static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * Frequency * I / Format.nSamplesPerSec));
        WAVEHDR Header{};
        Header.lpData = reinterpret_cast<LPSTR>(Samples.data());
        Header.dwBufferLength = static_cast<DWORD>(Samples.size() * sizeof(int16_t));
        if (waveOutPrepareHeader(Device, &Header, sizeof Header) == MMSYSERR_NOERROR) {
            Written = waveOutWrite(Device, &Header, sizeof Header);
            TraceLine("api", "waveOutWrite")("bytes", static_cast<long long>(Header.dwBufferLength))(
                "result", static_cast<long long>(Written));
            DWORD Deadline = GetTickCount() + static_cast<DWORD>(Milliseconds) + 2000;
            while (Written == MMSYSERR_NOERROR && !(Header.dwFlags & WHDR_DONE) &&
                   static_cast<LONG>(Deadline - GetTickCount()) > 0)
                Sleep(5);
            if (!(Header.dwFlags & WHDR_DONE)) waveOutReset(Device);
            waveOutUnprepareHeader(Device, &Header, sizeof Header);
        }
        MMRESULT Closed = waveOutClose(Device);
        TraceLine("api", "waveOutClose")("result", static_cast<long long>(Closed));
    }
    if (Window) DestroyWindow(Window);
    return L"<object>" + Property("open", NumberXml(Opened)) + Property("write", NumberXml(Written)) + L"</object>";
}

}  // namespace miniflash
