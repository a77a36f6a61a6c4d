// Maps a DLL this project did not build (Debian's MinGW zlib) and checks that
// its exports answer exactly as the copy the system loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/dll_loader.h"
#include "runtime/module_fixtures.h"

namespace tessaly {
namespace {

// The zlib functions the test calls (cdecl, as the library exports them).
struct Zlib {
    using VersionFunction = const char*(__cdecl*)();
    using ChecksumFunction = unsigned long(__cdecl*)(unsigned long, const uint8_t*, unsigned);
    using BoundFunction = unsigned long(__cdecl*)(unsigned long);
    using CompressFunction = int(__cdecl*)(uint8_t*, unsigned long*, const uint8_t*, unsigned long, int);
    using UncompressFunction = int(__cdecl*)(uint8_t*, unsigned long*, const uint8_t*, unsigned long);

    // Lookup maps an export name to an address; the same struct is built once from the mapped
    // module and once from the system-loaded copy, so both are called the same way.
    template <typename Lookup>
    explicit Zlib(Lookup Find)
        : ZlibVersion(reinterpret_cast<VersionFunction>(Find("zlibVersion"))),
          Crc32(reinterpret_cast<ChecksumFunction>(Find("crc32"))),
          Adler32(reinterpret_cast<ChecksumFunction>(Find("adler32"))),
          CompressBound(reinterpret_cast<BoundFunction>(Find("compressBound"))),
          Compress2(reinterpret_cast<CompressFunction>(Find("compress2"))),
          Uncompress(reinterpret_cast<UncompressFunction>(Find("uncompress"))) {}

    // All six exports must be found before any is called.
    bool Complete() const { return ZlibVersion && Crc32 && Adler32 && CompressBound && Compress2 && Uncompress; }

    std::vector<uint8_t> Deflate(const std::vector<uint8_t>& Data, int Level) const {
        // compressBound gives the largest output compress2 can need for this input size; Length
        // goes in as the buffer size and comes back as the bytes written.
        std::vector<uint8_t> Out(CompressBound(static_cast<unsigned long>(Data.size())));
        unsigned long Length = static_cast<unsigned long>(Out.size());
        // 0 is zlib's Z_OK.
        EXPECT_EQ(Compress2(Out.data(), &Length, Data.data(), static_cast<unsigned long>(Data.size()), Level), 0);
        Out.resize(Length);
        return Out;
    }
    std::vector<uint8_t> Inflate(const std::vector<uint8_t>& Data, size_t Size) const {
        // Size is the original length the caller knows; Length comes back as the count actually
        // written.
        std::vector<uint8_t> Out(Size);
        unsigned long Length = static_cast<unsigned long>(Size);
        EXPECT_EQ(Uncompress(Out.data(), &Length, Data.data(), static_cast<unsigned long>(Data.size())), 0);
        Out.resize(Length);
        return Out;
    }

    VersionFunction ZlibVersion;
    ChecksumFunction Crc32, Adler32;
    BoundFunction CompressBound;
    CompressFunction Compress2;
    UncompressFunction Uncompress;
};

std::vector<uint8_t> Text(size_t Size) {
    std::vector<uint8_t> Data(Size);
    // Repeats the 14-character phrase, XORed with I / 997 so the pattern shifts every 997 bytes;
    // byte 997 is phrase[3] ^ 1. Only the low 8 bits of the XOR survive the cast.
    for (size_t I = 0; I < Size; ++I) Data[I] = static_cast<uint8_t>("catalog pages "[I % 14] ^ (I / 997));
    return Data;
}

TEST(RealDll, MappedZlibAnswersAsTheSystemLoadedCopy) {
    TDLLLoader Loader;
    test::LoadFromBytes(Loader, test::FixtureBytes(L"zlib1.dll"));
    ASSERT_NE(Loader.ImageBase(), nullptr);
    HMODULE Known = nullptr;
    // With FROM_ADDRESS this must fail for the mapped base, as the system's module list has no
    // entry for it; UNCHANGED_REFCOUNT keeps a hit from adding a reference.
    EXPECT_FALSE(
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(Loader.ImageBase()), &Known))
        << "the system knows no module at the mapped image";

    // The same file loaded by the system, as the reference.
    HMODULE System = LoadLibraryW(test::FixturePath(L"zlib1.dll").c_str());
    ASSERT_NE(System, nullptr);
    Zlib Mapped([&](const char* Name) { return Loader.FindExport(Name); });
    Zlib Loaded([&](const char* Name) { return reinterpret_cast<void*>(GetProcAddress(System, Name)); });
    ASSERT_TRUE(Mapped.Complete());
    ASSERT_TRUE(Loaded.Complete());

    EXPECT_STREQ(Mapped.ZlibVersion(), Loaded.ZlibVersion());
    // Sizes 0 and 1 cover the edge cases; 300000 spans many 997-byte shifts.
    for (size_t Size : {size_t{0}, size_t{1}, size_t{4096}, size_t{300000}}) {
        std::vector<uint8_t> Data = Text(Size);
        // crc32 starts from 0 and adler32 from 1, their standard initial values.
        EXPECT_EQ(Mapped.Crc32(0, Data.data(), static_cast<unsigned>(Size)),
                  Loaded.Crc32(0, Data.data(), static_cast<unsigned>(Size)))
            << Size;
        EXPECT_EQ(Mapped.Adler32(1, Data.data(), static_cast<unsigned>(Size)),
                  Loaded.Adler32(1, Data.data(), static_cast<unsigned>(Size)))
            << Size;
        for (int Level : {1, 9}) {
            std::vector<uint8_t> Packed = Mapped.Deflate(Data, Level);
            // Both copies must produce byte-identical streams at levels 1 and 9, and the mapped
            // inflate must restore the input.
            EXPECT_EQ(Packed, Loaded.Deflate(Data, Level)) << Size << " at level " << Level;
            EXPECT_EQ(Mapped.Inflate(Packed, Size), Data) << Size;
        }
    }
    // Releases the reference taken by LoadLibraryW.
    FreeLibrary(System);
}

}  // namespace
}  // namespace tessaly
