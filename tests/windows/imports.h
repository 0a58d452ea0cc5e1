#pragma once
// A function of the test's own put in place of one that this program imports from a system
// library. The services under test are linked into the test program, so every call they make
// through its import table reaches the replacement: a test can see the very arguments a service
// hands the system.

#include <windows.h>

#include <string_view>

namespace wintest {

class ImportPatch {
  public:
    // Fails the test when the program imports no function of that name.
    ImportPatch(std::string_view function, void* replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;

    // The function the import named before; the replacement calls it to do the real work.
    void* original() const { return original_; }

  private:
    void** slot_ = nullptr;
    void* original_ = nullptr;
};

} // namespace wintest
