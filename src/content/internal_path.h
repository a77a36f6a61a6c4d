// Internal paths: the names under which a movie given as a stream is offered to
// the Flash control. Portable (no Windows): parsed here, fuzzed natively.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly {

// The marker that makes a text an internal path, and the name of a movie
// registered from a stream.
inline constexpr std::wstring_view kInternalPathMarker = L"46A10F369771449587DE913EFC0A258C";
inline constexpr std::wstring_view kInternalMovieName = L"E4ED7C01D28A43418DBF2CB92CC35E56.swf";

// "Z:\FromMemory\<marker>\<ControlId>\<movie name>".
std::wstring MakeInternalPath(int32_t ControlId);

// Recognises any text that contains the marker: after the marker one separator
// character is skipped whatever it is, then come a decimal id, a slash and the
// name (which may hold further slashes). Backslashes count as slashes. An id
// that is not a decimal 32-bit integer makes the text no internal path.
// ControlId and Name are set only when it returns true.
bool ParseInternalPath(std::wstring_view Path, int32_t& ControlId, std::wstring& Name);

// True when a relative name ("a/b.swf", "a/../b.swf") names something inside
// the folder it is appended to once "." and ".." segments are resolved. A
// segment of dots and spaces with two or more dots counts as "..", since the
// system trims trailing dots and spaces from path segments.
bool StaysInsideFolder(std::wstring_view RelativeName);

}  // namespace tessaly
