// Internal paths as the Flash module may write them: any UTF-16 text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "content/internal_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::wstring text;
    for (size_t i = 0; i + 1 < Size; i += 2) text.push_back(static_cast<wchar_t>(Data[i] | (Data[i + 1] << 8)));

    int32_t id = 0;
    std::wstring name;
    if (tessaly::ParseInternalPath(text, id, name)) {
        // A path made for the id it found reads back as that id.
        int32_t again = 0;
        std::wstring movie;
        if (!tessaly::ParseInternalPath(tessaly::MakeInternalPath(id), again, movie) || again != id ||
            movie != tessaly::kInternalMovieName) {
            std::abort();
        }
        tessaly::StaysInsideFolder(name);
    }
    tessaly::StaysInsideFolder(text);
    return 0;
}
