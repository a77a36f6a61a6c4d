// What pack and check find wrong with a catalog: problems (the catalog would
// not play) and warnings (it plays, but not as its publisher may think), each
// a line on Err that names the file it is about. Portable.
#pragma once

#include <string>
#include <vector>

#include "catalog.h"

namespace tessaly::pack {

// One finding, as it was reported.
struct Finding {
    bool IsWarning = false;
    std::string Subject;
    std::string Text;
};

class Findings {
  public:
    explicit Findings(Console& Io) : io_(Io) {}

    // Subject is the file a finding is about, as messages name it.
    void Problem(const std::string& Subject, const std::string& Text);
    void Warning(const std::string& Subject, const std::string& Text);

    int Problems() const { return problems_; }
    int Warnings() const { return warnings_; }
    // Problems fail; under Strict, warnings fail too.
    bool Fail(Strictness Mode) const { return problems_ > 0 || (Mode == Strictness::Strict && warnings_ > 0); }
    // "2 problems, 1 warning"; empty when there is nothing.
    std::string Summary() const;
    const std::vector<Finding>& All() const { return all_; }
    // The findings as a JSON array of {"severity", "file", "message"} objects.
    std::string Json() const;

  private:
    Console& io_;
    std::vector<Finding> all_;
    int problems_ = 0;
    int warnings_ = 0;
};

// "1 file", "2 files": a count and its noun, plural (Noun + "s" unless given) unless the count is one.
std::string Counted(uint64_t Count, const std::string& Noun, const std::string& Plural = {});

}  // namespace tessaly::pack
