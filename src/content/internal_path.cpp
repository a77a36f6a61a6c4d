/*
 * Builds the internal path for a control's stream movie, reads the control id and name back out of
 * any text that holds the marker, and checks that a relative name does not climb above its folder.
 * Parsing accepts either kind of slash and ignores whatever text comes before the marker.
 * MakeInternalPath's output therefore round-trips: ParseInternalPath on it yields the same
 * ControlId and kInternalMovieName.
 */
#include "content/internal_path.h"

#include <algorithm>
#include <limits>

namespace tessaly {

namespace {

// Optional sign, then one or more decimal digits, nothing else, in range.
bool ParseDecimalInt32(std::wstring_view Text, int32_t& Value) {
    bool Negative = false;
    // A lone sign leaves Text empty, and it is rejected below.
    if (!Text.empty() && (Text.front() == L'-' || Text.front() == L'+')) {
        Negative = Text.front() == L'-';
        Text.remove_prefix(1);
    }
    if (Text.empty()) return false;
    // The negative limit is 2147483648, one more than the positive limit, so "-2147483648" parses
    // while "2147483648" does not.
    const int64_t Limit =
        Negative ? -int64_t{std::numeric_limits<int32_t>::min()} : std::numeric_limits<int32_t>::max();
    int64_t Magnitude = 0;
    for (wchar_t C : Text) {
        if (C < L'0' || C > L'9') return false;
        Magnitude = Magnitude * 10 + (C - L'0');
        // Checked after every digit, so Magnitude stays below ten times the limit and int64_t
        // cannot overflow.
        if (Magnitude > Limit) return false;
    }
    // Value is written only on success.
    Value = static_cast<int32_t>(Negative ? -Magnitude : Magnitude);
    return true;
}

}  // namespace

std::wstring MakeInternalPath(int32_t ControlId) {
    std::wstring Path = L"Z:\\FromMemory\\";
    Path += kInternalPathMarker;
    Path += L'\\';
    Path += std::to_wstring(ControlId);
    Path += L'\\';
    Path += kInternalMovieName;
    return Path;
}

bool ParseInternalPath(std::wstring_view Path, int32_t& ControlId, std::wstring& Name) {
    std::wstring Text(Path);
    // Works on a copy with backslashes turned into slashes, so both separators split the text
    // alike.
    std::replace(Text.begin(), Text.end(), L'\\', L'/');
    const size_t Marker = Text.find(kInternalPathMarker);
    if (Marker == std::wstring::npos) return false;
    // Whatever character follows the marker is skipped: the marker followed by "\12\a.swf" leaves
    // Rest as "12/a.swf".
    const size_t RestStart = Marker + kInternalPathMarker.size() + 1;  // the separator is dropped
    if (RestStart >= Text.size()) return false;
    const std::wstring_view Rest = std::wstring_view(Text).substr(RestStart);
    const size_t Slash = Rest.find(L'/');
    if (Slash == std::wstring_view::npos) return false;
    int32_t Id = 0;
    // An empty, sign-only or non-decimal id fails here, and both outputs stay unchanged.
    if (!ParseDecimalInt32(Rest.substr(0, Slash), Id)) return false;
    ControlId = Id;
    // The name is everything after the first slash, and it may be empty or hold further slashes.
    Name.assign(Rest.substr(Slash + 1));
    return true;
}

bool StaysInsideFolder(std::wstring_view RelativeName) {
    // Walks the segments while keeping a depth count: a named segment goes one level down, a
    // ".."-like segment goes one level up, and rising above the folder fails at once. For
    // "a/../../b" the depth goes 1, 0, then -1, so the result is false; "a/../b" ends at 1 and is
    // true.
    int64_t Depth = 0;
    size_t Start = 0;
    // The <= lets a trailing separator, or an empty name, yield one final empty segment; End + 1
    // then passes the size and ends the loop.
    while (Start <= RelativeName.size()) {
        size_t End = RelativeName.find_first_of(L"/\\", Start);
        if (End == std::wstring_view::npos) End = RelativeName.size();
        const std::wstring_view Segment = RelativeName.substr(Start, End - Start);
        // An empty segment also counts as dots and spaces with zero dots, so like "." or " " it
        // changes nothing.
        const bool OnlyDotsAndSpaces = Segment.find_first_not_of(L". ") == std::wstring_view::npos;
        const auto Dots = std::count(Segment.begin(), Segment.end(), L'.');
        // Two or more dots among dots and spaces, such as "..", "..." or ". .", count as one step
        // up.
        if (OnlyDotsAndSpaces && Dots >= 2) {
            if (--Depth < 0) return false;
        } else if (!OnlyDotsAndSpaces) {
            ++Depth;
        }
        Start = End + 1;
    }
    return true;
}

}  // namespace tessaly
