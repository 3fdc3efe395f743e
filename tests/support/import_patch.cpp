/*
 * Finds a function's slots in the running program's import address table and overwrites them with
 * a replacement's address. The constructor walks the loaded image's headers, gathers the matching
 * slots and then writes them; the destructor writes the original address back.
 */
#include "tests/support/import_patch.h"

#include <cstring>

namespace {

// The import table may lie on a read-only page, so the page is made writable for the store and
// then gets its former protection back.
void WriteSlot(ULONG_PTR* slot, ULONG_PTR value) {
  DWORD oldProtection = 0;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &oldProtection);
  *slot = value;
  VirtualProtect(slot, sizeof *slot, oldProtection, &oldProtection);
  FlushInstructionCache(GetCurrentProcess(), slot, sizeof *slot);
}

}  // namespace

ImportPatch::ImportPatch(const char* libraryName, const char* functionName, ULONG_PTR replacement) : original(0) {
  BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleA(NULL));
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // With no import table `slots` stays empty, so Applied() is false and the destructor writes
  // nothing.
  if (imports.VirtualAddress == 0) return;

  // The linker may give one library more than one descriptor; every matching entry is patched.
  for (const IMAGE_IMPORT_DESCRIPTOR* library =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + library->Name), libraryName) != 0) continue;
    // The loader overwrites the FirstThunk array with addresses, so the names come from the
    // untouched OriginalFirstThunk array when there is one.
    DWORD namesAt = library->OriginalFirstThunk != 0 ? library->OriginalFirstThunk : library->FirstThunk;
    const IMAGE_THUNK_DATA* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + namesAt);
    IMAGE_THUNK_DATA* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    // Both arrays run in step: the name at index i belongs to the address at index i.
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
      // An import by ordinal carries no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const IMAGE_IMPORT_BY_NAME* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), functionName) != 0) continue;
      ULONG_PTR* slot = reinterpret_cast<ULONG_PTR*>(&addresses->u1.Function);
      original = *slot;
      slots.push_back(slot);
    }
  }
  // Written only after the search, so `original` is read from slots that this object has not yet
  // changed.
  for (std::size_t i = 0; i < slots.size(); ++i) WriteSlot(slots[i], replacement);
}

ImportPatch::~ImportPatch() {
  for (std::size_t i = 0; i < slots.size(); ++i) WriteSlot(slots[i], original);
}
