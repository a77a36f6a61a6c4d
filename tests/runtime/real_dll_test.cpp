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
    using Version = const char*(__cdecl*)();
    using Checksum = unsigned long(__cdecl*)(unsigned long, const uint8_t*, unsigned);
    using Bound = unsigned long(__cdecl*)(unsigned long);
    using Compress = int(__cdecl*)(uint8_t*, unsigned long*, const uint8_t*, unsigned long, int);
    using Uncompress = int(__cdecl*)(uint8_t*, unsigned long*, const uint8_t*, unsigned long);

    template <typename Lookup>
    explicit Zlib(Lookup Find)
        : zlibVersion(reinterpret_cast<Version>(Find("zlibVersion"))),
          crc32(reinterpret_cast<Checksum>(Find("crc32"))),
          adler32(reinterpret_cast<Checksum>(Find("adler32"))),
          compressBound(reinterpret_cast<Bound>(Find("compressBound"))),
          compress2(reinterpret_cast<Compress>(Find("compress2"))),
          uncompress(reinterpret_cast<Uncompress>(Find("uncompress"))) {}

    bool Complete() const { return zlibVersion && crc32 && adler32 && compressBound && compress2 && uncompress; }

    std::vector<uint8_t> Deflate(const std::vector<uint8_t>& Data, int Level) const {
        std::vector<uint8_t> out(compressBound(static_cast<unsigned long>(Data.size())));
        unsigned long size = static_cast<unsigned long>(out.size());
        EXPECT_EQ(compress2(out.data(), &size, Data.data(), static_cast<unsigned long>(Data.size()), Level), 0);
        out.resize(size);
        return out;
    }
    std::vector<uint8_t> Inflate(const std::vector<uint8_t>& Data, size_t Size) const {
        std::vector<uint8_t> out(Size);
        unsigned long size = static_cast<unsigned long>(Size);
        EXPECT_EQ(uncompress(out.data(), &size, Data.data(), static_cast<unsigned long>(Data.size())), 0);
        out.resize(size);
        return out;
    }

    Version zlibVersion;
    Checksum crc32, adler32;
    Bound compressBound;
    Compress compress2;
    Uncompress uncompress;
};

std::vector<uint8_t> Text(size_t Size) {
    std::vector<uint8_t> data(Size);
    for (size_t i = 0; i < Size; ++i) data[i] = static_cast<uint8_t>("catalog pages "[i % 14] ^ (i / 997));
    return data;
}

TEST(RealDll, MappedZlibAnswersAsTheSystemLoadedCopy) {
    TDLLLoader loader;
    test::LoadFromBytes(loader, test::FixtureBytes(L"zlib1.dll"));
    ASSERT_NE(loader.ImageBase(), nullptr);
    HMODULE known = nullptr;
    EXPECT_FALSE(
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(loader.ImageBase()), &known))
        << "the system knows no module at the mapped image";

    HMODULE system = LoadLibraryW(test::FixturePath(L"zlib1.dll").c_str());
    ASSERT_NE(system, nullptr);
    Zlib mapped([&](const char* Name) { return loader.FindExport(Name); });
    Zlib loaded([&](const char* Name) { return reinterpret_cast<void*>(GetProcAddress(system, Name)); });
    ASSERT_TRUE(mapped.Complete());
    ASSERT_TRUE(loaded.Complete());

    EXPECT_STREQ(mapped.zlibVersion(), loaded.zlibVersion());
    for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{300000}}) {
        std::vector<uint8_t> data = Text(size);
        EXPECT_EQ(mapped.crc32(0, data.data(), static_cast<unsigned>(size)),
                  loaded.crc32(0, data.data(), static_cast<unsigned>(size)))
            << size;
        EXPECT_EQ(mapped.adler32(1, data.data(), static_cast<unsigned>(size)),
                  loaded.adler32(1, data.data(), static_cast<unsigned>(size)))
            << size;
        for (int level : {1, 9}) {
            std::vector<uint8_t> packed = mapped.Deflate(data, level);
            EXPECT_EQ(packed, loaded.Deflate(data, level)) << size << " at level " << level;
            EXPECT_EQ(mapped.Inflate(packed, size), data) << size;
        }
    }
    FreeLibrary(system);
}

}  // namespace
}  // namespace tessaly
