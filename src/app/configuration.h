// The catalog's configuration document "VLMCONFIG.XML": the main window's
// size, opacity, state and title, read through the system's XML parser.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/stream.h"

namespace tessaly {

// The five attributes of the document element, converted and limited.
struct TFormConfiguration {
    uint8_t FormState = 0;    // package::kMaximizedState maximizes the window
    int32_t FormWidth = 0;    // at most the screen's width
    int32_t FormHeight = 0;   // at most the screen's height
    uint8_t FormAlpha = 255;  // at least 128; 255 is opaque
    std::wstring FormTitle;
};

// Loads Document from its first byte with the system's DOM (Msxml2.DOMDocument;
// the encoding comes from the byte-order mark and the declaration) and reads
// all five attributes before any is used. Numbers follow the system's
// locale-aware text-to-integer conversion. Raises when the document is not
// well-formed, an attribute is missing or a number cannot be read; nothing is
// returned half-read. Needs COM on the calling thread.
TFormConfiguration ReadFormConfiguration(TStream& Document, SIZE Screen);

}  // namespace tessaly
