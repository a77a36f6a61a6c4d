/*
 * Records findings two ways at once. Each Problem or Warning call prints a line to Err straight
 * away and appends the finding to all_, so Summary and Json, called afterwards, see every finding
 * in the order it was reported. Counted builds the count phrases that Summary joins.
 */
#include "findings.h"

#include <ostream>

#include "json.h"

namespace tessaly::pack {

void Findings::Problem(const std::string& Subject, const std::string& Text) {
    io_.Err << Subject << ": " << Text << "\n";
    all_.push_back({false, Subject, Text});
    ++problems_;
}

void Findings::Warning(const std::string& Subject, const std::string& Text) {
    io_.Err << Subject << ": warning: " << Text << "\n";
    all_.push_back({true, Subject, Text});
    ++warnings_;
}

std::string Findings::Summary() const {
    std::string Text;
    if (problems_ > 0) Text = Counted(static_cast<uint64_t>(problems_), "problem");
    // The separator is added only when problems came first, so 0 problems and 1 warning give "1
    // warning", not ", 1 warning".
    if (warnings_ > 0) Text += (Text.empty() ? "" : ", ") + Counted(static_cast<uint64_t>(warnings_), "warning");
    return Text;
}

std::string Findings::Json() const {
    std::string Text = "[";
    for (size_t I = 0; I < all_.size(); ++I) {
        const Finding& F = all_[I];
        Text += (I ? ",\n  " : "\n  ");
        Text += "{\"severity\": " + JsonString(F.IsWarning ? "warning" : "problem") +
                ", \"file\": " + JsonString(F.Subject) + ", \"message\": " + JsonString(F.Text) + "}";
    }
    return Text + (all_.empty() ? "]" : "\n]");
}

std::string Counted(uint64_t Count, const std::string& Noun, const std::string& Plural) {
    // Plural falls back to Noun + "s": Counted(3, "file") gives "3 files", and Counted(1, "file")
    // gives "1 file".
    return std::to_string(Count) + " " + (Count == 1 ? Noun : Plural.empty() ? Noun + "s" : Plural);
}

}  // namespace tessaly::pack
