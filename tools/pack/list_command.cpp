// tessaly-pack list: the stored files of a catalog, as text or JSON.
#include <cstdio>
#include <ostream>

#include "catalog.h"
#include "catalog_file.h"
#include "json.h"

namespace tessaly::pack {

int List(const fs::path& Catalog, Output Form, unsigned CodePage, Console& Io) {
    CatalogFile File;
    // The reader reports its own errors; the command only returns 1.
    if (!ReadCatalogFileOrReport(Catalog, &File, Io)) return 1;
    const auto& Entries = File.Package.Entries;
    if (Form == Output::Json) {
        Io.Out << "[";
        for (size_t I = 0; I < Entries.size(); ++I) {
            const auto& E = Entries[I];
            // Names are decoded from the code page for display. Each object goes on its own line,
            // and an empty package prints "[]".
            Io.Out << (I ? ",\n " : "\n ") << "{\"name\": " << JsonString(DisplayName(E.Name, CodePage))
                   << ", \"offset\": " << E.Offset << ", \"size\": " << E.Size << "}";
        }
        Io.Out << (Entries.empty() ? "]\n" : "\n]\n");
        return 0;
    }
    for (const auto& E : Entries) {
        char Line[64];
        // Ten-wide, right-aligned columns keep the names lined up after the offset and size.
        std::snprintf(Line, sizeof Line, "%10u %10u  ", E.Offset, E.Size);
        Io.Out << Line << DisplayName(E.Name, CodePage) << "\n";
    }
    return 0;
}

}  // namespace tessaly::pack
