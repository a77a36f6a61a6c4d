// The external-call format of the Flash control: the portable reader of
// "<invoke name=...><arguments>...</arguments></invoke>" requests and the
// writer of its XML values. Texts are UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/xml_escape.h"

namespace tessaly::swf {

struct InvokeArgument {
    enum class Kind { String, Number, True, False, Null, Undefined } Type = Kind::String;
    std::string Text;  // the unescaped string, or the number as written
};

struct InvokeRequest {
    std::string Name;
    std::string ReturnType;
    std::vector<InvokeArgument> Arguments;
};

// The request, or nothing when the text is not a well-formed invoke element.
std::optional<InvokeRequest> ParseInvoke(std::string_view Xml);

// Text with &, <, >, " and ' written as entities.
using tessaly::EscapeXml;

}  // namespace tessaly::swf
