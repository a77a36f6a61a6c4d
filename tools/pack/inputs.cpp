/*
 * Turns the pack command's inputs into StoredInput records in two passes. CollectInputs expands
 * each input into its files, refusing an input given twice and the output itself. NameInputs then
 * encodes each UTF-8 name into the code page and checks its length and letter-case collisions.
 * Each error is written to Io.Err as it is found.
 */
#include "inputs.h"

#include <algorithm>
#include <map>
#include <ostream>

#include "package/format.h"
#include "paths.h"
#include "text.h"

namespace tessaly::pack {

namespace {

// Collects the files of an input: a file itself, or a folder's files in
// natural order of their paths inside it.
bool CollectInput(const fs::path& Input, std::vector<StoredInput>* Out, Console& Io) {
    std::error_code Error;
    auto Status = fs::status(Input, Error);
    // A path that does not exist and a failed status call get the same message.
    if (Error || !fs::exists(Status)) {
        Io.Err << Quote(Input) << ": no such file or folder\n";
        return false;
    }
    if (fs::is_regular_file(Status)) {
        // A single file is stored under its bare file name, without its folders.
        Out->push_back({Input, PathToUtf8(Input.filename()), {}, fs::file_size(Input)});
        return true;
    }
    if (!fs::is_directory(Status)) {
        Io.Err << Quote(Input) << ": neither a file nor a folder\n";
        return false;
    }
    std::vector<StoredInput> Found;
    // The error_code overloads end the walk on an error instead of throwing; the error is reported
    // after the loop.
    for (auto It = fs::recursive_directory_iterator(Input, Error); !Error && It != fs::recursive_directory_iterator();
         It.increment(Error)) {
        if (!It->is_regular_file()) continue;
        std::string Name = PathToUtf8(fs::relative(It->path(), Input));
        // Names use '/' on every platform, so a path a\b.swf found on Windows is stored as
        // a/b.swf.
        std::replace(Name.begin(), Name.end(), '\\', '/');
        Found.push_back({It->path(), Name, {}, It->file_size()});
    }
    if (Error) {
        Io.Err << Quote(Input) << ": cannot list the folder: " << Error.message() << "\n";
        return false;
    }
    // Sorting happens within one folder input only, so the inputs themselves stay in their
    // command-line order.
    std::sort(Found.begin(), Found.end(),
              [](const StoredInput& A, const StoredInput& B) { return NaturalLess(A.Name, B.Name); });
    Out->insert(Out->end(), Found.begin(), Found.end());
    return true;
}

}  // namespace

bool CollectInputs(const PackOptions& Options, std::vector<StoredInput>* Out, Console& Io) {
    std::vector<StoredInput> Inputs;
    for (size_t I = 0; I < Options.Inputs.size(); ++I) {
        std::error_code Same;
        for (size_t Earlier = 0; Earlier < I; ++Earlier) {
            // The error_code overload returns false instead of throwing when a path is missing;
            // such an input then fails in CollectInput.
            if (fs::equivalent(Options.Inputs[I], Options.Inputs[Earlier], Same)) {
                Io.Err << Quote(Options.Inputs[I]) << ": given twice as an input; give each file or folder once\n";
                return false;
            }
        }
        if (!CollectInput(Options.Inputs[I], &Inputs, Io)) return false;
    }
    // The catalog may replace its own player (it is written aside and renamed),
    // but packing the output into itself would store its old bytes.
    std::error_code Error;
    for (const auto& Input : Inputs) {
        // The output usually does not exist yet; equivalent then returns false and the check
        // passes.
        if (fs::equivalent(Input.Source, Options.Output, Error)) {
            Io.Err << Quote(Options.Output) << ": the output is also an input (" << Quote(Input.Source) << ")\n";
            return false;
        }
    }
    *Out = std::move(Inputs);
    return true;
}

bool NameInputs(unsigned CodePage, std::vector<StoredInput>& Inputs, Console& Io) {
    bool Ok = true;
    std::map<std::u32string, std::string> Folded;
    for (auto& Input : Inputs) {
        const std::string Source = Quote(Input.Source);
        // Each bad name is reported and the loop goes on, so one run lists them all. A name that
        // cannot be encoded skips the later checks.
        if (!EncodeToCodePage(Input.Name, CodePage, &Input.Stored)) {
            Io.Err << Source << ": the name \"" << Input.Name << "\" cannot be written in code page " << CodePage
                   << "\n";
            Ok = false;
            continue;
        }
        if (Input.Stored.size() > package::kMaxNameLength) {
            Io.Err << Source << ": the name \"" << Input.Name << "\" is " << Input.Stored.size()
                   << " bytes long; at most " << package::kMaxNameLength << " are stored\n";
            Ok = false;
        }
        // Keyed by the case-folded name, so the first spelling wins and each later one is reported
        // against it.
        auto [it, fresh] = Folded.emplace(FoldCase(Input.Name), Input.Name);
        if (!fresh) {
            Io.Err << Source << ": the name \"" << Input.Name << "\" differs from \"" << it->second
                   << "\" only in letter case; the player would find only the first\n";
            Ok = false;
        }
    }
    return Ok;
}

}  // namespace tessaly::pack
