// Internal paths as the Flash module may write them: any UTF-16 text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "content/internal_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::wstring Text;
    for (size_t I = 0; I + 1 < Size; I += 2) Text.push_back(static_cast<wchar_t>(Data[I] | (Data[I + 1] << 8)));

    int32_t Id = 0;
    std::wstring Name;
    if (tessaly::ParseInternalPath(Text, Id, Name)) {
        // A path made for the id it found reads back as that id.
        int32_t Again = 0;
        std::wstring Movie;
        if (!tessaly::ParseInternalPath(tessaly::MakeInternalPath(Id), Again, Movie) || Again != Id ||
            Movie != tessaly::kInternalMovieName) {
            std::abort();
        }
        tessaly::StaysInsideFolder(Name);
    }
    tessaly::StaysInsideFolder(Text);
    return 0;
}
