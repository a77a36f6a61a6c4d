#include "content/internal_path.h"

#include <algorithm>
#include <limits>

namespace tessaly {

namespace {

// Optional sign, then one or more decimal digits, nothing else, in range.
bool ParseDecimalInt32(std::wstring_view Text, int32_t& Value) {
    bool negative = false;
    if (!Text.empty() && (Text.front() == L'-' || Text.front() == L'+')) {
        negative = Text.front() == L'-';
        Text.remove_prefix(1);
    }
    if (Text.empty()) return false;
    const int64_t limit =
        negative ? -int64_t{std::numeric_limits<int32_t>::min()} : std::numeric_limits<int32_t>::max();
    int64_t magnitude = 0;
    for (wchar_t c : Text) {
        if (c < L'0' || c > L'9') return false;
        magnitude = magnitude * 10 + (c - L'0');
        if (magnitude > limit) return false;
    }
    Value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

}  // namespace

std::wstring MakeInternalPath(int32_t ControlId) {
    std::wstring path = L"Z:\\FromMemory\\";
    path += kInternalPathMarker;
    path += L'\\';
    path += std::to_wstring(ControlId);
    path += L'\\';
    path += kInternalMovieName;
    return path;
}

bool ParseInternalPath(std::wstring_view Path, int32_t& ControlId, std::wstring& Name) {
    std::wstring text(Path);
    std::replace(text.begin(), text.end(), L'\\', L'/');
    const size_t marker = text.find(kInternalPathMarker);
    if (marker == std::wstring::npos) return false;
    const size_t restStart = marker + kInternalPathMarker.size() + 1;  // the separator is dropped
    if (restStart >= text.size()) return false;
    const std::wstring_view rest = std::wstring_view(text).substr(restStart);
    const size_t slash = rest.find(L'/');
    if (slash == std::wstring_view::npos) return false;
    int32_t id = 0;
    if (!ParseDecimalInt32(rest.substr(0, slash), id)) return false;
    ControlId = id;
    Name.assign(rest.substr(slash + 1));
    return true;
}

bool StaysInsideFolder(std::wstring_view RelativeName) {
    int64_t depth = 0;
    size_t start = 0;
    while (start <= RelativeName.size()) {
        size_t end = RelativeName.find_first_of(L"/\\", start);
        if (end == std::wstring_view::npos) end = RelativeName.size();
        const std::wstring_view segment = RelativeName.substr(start, end - start);
        const bool onlyDotsAndSpaces = segment.find_first_not_of(L". ") == std::wstring_view::npos;
        const auto dots = std::count(segment.begin(), segment.end(), L'.');
        if (onlyDotsAndSpaces && dots >= 2) {
            if (--depth < 0) return false;
        } else if (!onlyDotsAndSpaces) {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace tessaly
