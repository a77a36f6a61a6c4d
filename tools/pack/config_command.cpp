// tessaly-pack config: writes a catalog's configuration document.
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string_view>
#include <utility>

#include "base/xml_escape.h"
#include "catalog.h"
#include "number.h"
#include "package/catalog_names.h"
#include "paths.h"
#include "text.h"

namespace tessaly::pack {

// Builds the document as UTF-8 text and then re-encodes it as UTF-16LE, matching the encoding that
// its declaration names.
std::string ConfigDocument(const ConfigOptions& Options) {
    // The pairs hold references to the strings in Options, so no value is copied.
    const std::pair<std::string_view, const std::string&> Attributes[] = {
        {package::kFormState.Text(), Options.State},   {package::kFormWidth.Text(), Options.Width},
        {package::kFormHeight.Text(), Options.Height}, {package::kFormAlpha.Text(), Options.Alpha},
        {package::kFormTitle.Text(), Options.Title},
    };
    std::string Text = "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<";
    Text += package::kFormElement.Text();
    for (const auto& [name, value] : Attributes)
        Text.append(" ").append(name).append("=\"").append(EscapeXml(value)).append("\"");
    Text += "/>\r\n";
    // UTF-16LE with a byte-order mark.
    std::string Out = "\xFF\xFE";
    // Each unit is written low byte first, as little-endian requires.
    auto Unit = [&](uint32_t U) {
        Out += static_cast<char>(U & 0xFF);
        Out += static_cast<char>(U >> 8);
    };
    for (char32_t C : DecodeUtf8(Text)) {
        // Characters above the 16-bit range become a surrogate pair. For example, U+1F600 minus
        // 0x10000 is 0xF600, giving 0xD83D (high) and 0xDE00 (low).
        if (C >= 0x10000) {
            Unit(0xD800 + ((C - 0x10000) >> 10));
            Unit(0xDC00 + ((C - 0x10000) & 0x3FF));
        } else {
            Unit(C);
        }
    }
    return Out;
}

int Config(const ConfigOptions& Options, Console& Io) {
    // The values a publisher means: a window of at least a pixel, an 8-bit
    // opacity, and the states the player knows (see the command's help).
    struct Range {
        const char* Flag;
        const std::string& Value;
        long long Least, Most;
        const char* Meaning;
    };
    // Only these four values are range-checked; the title goes into the document unchecked.
    const Range Ranges[] = {
        {"--width", Options.Width, 1, INT32_MAX, "the window's width in pixels, 1 or more"},
        {"--height", Options.Height, 1, INT32_MAX, "the window's height in pixels, 1 or more"},
        {"--alpha", Options.Alpha, 0, 255, "the opacity, 0 to 255 (255 opaque)"},
        {"--state", Options.State, 0, 2, "the window state: 0 normal, 1 maximized, 2 normal"},
    };
    for (const Range& R : Ranges) {
        long long Number = 0;
        // A value that is not a plain number, or lies outside its range, throws a usage error
        // before anything is written.
        if (ReadNumber(R.Value, &Number) != NumberForm::Number || Number < R.Least || Number > R.Most) {
            throw UsageError{std::string(R.Flag) + " " + R.Value + ": expected " + R.Meaning};
        }
    }
    std::string Document = ConfigDocument(Options);
    std::ofstream Out(Options.Output, std::ios::binary | std::ios::trunc);
    Out.write(Document.data(), static_cast<std::streamsize>(Document.size()));
    // The stream is closed before its state is tested, so a failure while flushing also counts as
    // a failed write.
    Out.close();
    if (!Out) {
        Io.Err << Quote(Options.Output) << ": cannot write the configuration\n";
        return 1;
    }
    Io.Out << Quote(Options.Output) << "\n";
    return 0;
}

}  // namespace tessaly::pack
