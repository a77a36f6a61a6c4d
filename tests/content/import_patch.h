// Redirects the test program's own import of a system function for the life of
// the object. Code that calls through the program's binding reaches the
// replacement; code that looks the function up by name does not.
#pragma once

#include <windows.h>

#include <vector>

namespace tessaly::test {

class TImportPatch {
  public:
    // Patches every slot that imports Name from Dll (letter case of Dll ignored).
    TImportPatch(const char* Dll, const char* Name, void* Replacement);
    ~TImportPatch();
    TImportPatch(const TImportPatch&) = delete;
    TImportPatch& operator=(const TImportPatch&) = delete;

    // Whether the program imports the function at all.
    bool Patched() const { return !slots_.empty(); }
    // The address the program was bound to.
    void* Original() const { return original_; }

  private:
    std::vector<void**> slots_;
    void* original_ = nullptr;
};

}  // namespace tessaly::test
