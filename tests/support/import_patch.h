#ifndef DEWLARK_TESTS_SUPPORT_IMPORT_PATCH_H
#define DEWLARK_TESTS_SUPPORT_IMPORT_PATCH_H

#include <windows.h>

#include <vector>

// Without GoogleTest. Points this test program's own import of one function (its entries in the import address
// table) at a replacement for as long as the object lives. Every call the program's code makes,
// the product code linked into it included, then goes to the replacement, which forwards to
// Original(); other modules, the stand-in meter library among them, are left alone.
class ImportPatch {
 public:
  // Applied() is false when the program does not import the function by name from that library.
  ImportPatch(const char* libraryName, const char* functionName, ULONG_PTR replacement);
  ~ImportPatch();
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;

  bool Applied() const { return !slots.empty(); }

  template <typename Function>
  Function Original() const {
    return reinterpret_cast<Function>(original);
  }

 private:
  std::vector<ULONG_PTR*> slots;
  ULONG_PTR original;
};

template <typename Function>
ULONG_PTR ImportReplacement(Function function) {
  return reinterpret_cast<ULONG_PTR>(function);
}

#endif
