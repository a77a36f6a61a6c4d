// tessaly-pack config: writes a catalog's configuration document.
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

std::string ConfigDocument(const ConfigOptions& Options) {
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
    auto Unit = [&](uint32_t U) {
        Out += static_cast<char>(U & 0xFF);
        Out += static_cast<char>(U >> 8);
    };
    for (char32_t C : DecodeUtf8(Text)) {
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
    for (const auto* Value : {&Options.Width, &Options.Height, &Options.Alpha, &Options.State}) {
        long long Number = 0;
        if (ReadNumber(*Value, &Number) != NumberForm::Number) {
            Io.Err << Quote(Options.Output) << ": \"" << *Value << "\" is not a whole number\n";
            return 1;
        }
    }
    std::string Document = ConfigDocument(Options);
    std::ofstream Out(Options.Output, std::ios::binary | std::ios::trunc);
    Out.write(Document.data(), static_cast<std::streamsize>(Document.size()));
    Out.close();
    if (!Out) {
        Io.Err << Quote(Options.Output) << ": cannot write the configuration\n";
        return 1;
    }
    Io.Out << Quote(Options.Output) << "\n";
    return 0;
}

}  // namespace tessaly::pack
