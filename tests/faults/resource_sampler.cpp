/*
 * Measures the handles, USER objects, GDI objects and private bytes of one process, through a
 * process handle opened in the constructor. Each measure asks the usual Windows function first and
 * turns to a second source when that gives no usable answer. Taking the second source sets a flag
 * that is never cleared, and Sources() puts the flags into words, so it is meaningful only after a
 * sample. CountsAreExact() runs the handle and GDI counters on the calling process to show that
 * they notice a single object.
 */
#include "tests/faults/resource_sampler.h"

#include <psapi.h>
#include <winternl.h>

#include <vector>

#include "tests/support/test_handles.h"

namespace {

typedef NTSTATUS(WINAPI* QuerySystemInformation)(ULONG, PVOID, ULONG, PULONG);
typedef NTSTATUS(WINAPI* QueryInformationProcess)(HANDLE, ULONG, PVOID, ULONG, PULONG);

const ULONG kSystemHandleInformation = 16;
const NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

// One entry of the system's handle list, as NtQuerySystemInformation gives it.
struct SystemHandleEntry {
  // Only the owner is read, but the other fields must keep their sizes and order, as they set the
  // distance from one entry to the next.
  ULONG ownerProcessId;
  UCHAR objectType;
  UCHAR flags;
  USHORT handle;
  PVOID object;
  ACCESS_MASK grantedAccess;
};

// Where a 32-bit process's PEB keeps the address of its GDI handle table.
const DWORD kGdiTableOffsetInPeb = 0x94;
const std::size_t kGdiTableEntries = 0x10000;
// Wine 8's entry in a 32-bit process: 8 bytes for the object, 4 for the owner, then a byte whose
// top bit marks a stock object, the generation, and the object's type, which is 0 once the entry
// is free.
const std::size_t kGdiEntryBytes = 24;
// Offset 12 follows the 8 bytes of the object and the 4 of the owner; the generation is at 13 and
// the type at 14.
const std::size_t kGdiStockByte = 12;
const std::size_t kGdiTypeByte = 14;

// ntdll.dll is loaded in every Windows process, so its handle needs no loading or freeing. The
// result is NULL for a name it does not export, which the callers check.
FARPROC NtFunction(const char* name) {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), name);
}

template <typename Function>
Function As(FARPROC address) {
  // The step through void (*)() avoids the warning some compilers give for a direct cast between
  // unlike function types.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

long HandlesInSystemList(DWORD processId) {
  QuerySystemInformation query = As<QuerySystemInformation>(NtFunction("NtQuerySystemInformation"));
  if (query == NULL) return -1;
  std::vector<char> buffer(1 << 20);
  ULONG needed = 0;
  NTSTATUS status;
  // The buffer doubles from 1 MiB until the list fits, up to 64 MiB. If even that is too small,
  // the loop ends with the mismatch status and the function returns -1.
  while ((status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed)) ==
             kInfoLengthMismatch &&
         buffer.size() < (64u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (status != 0) return -1;
  ULONG count = *reinterpret_cast<const ULONG*>(buffer.data());
  // The count is a ULONG, but the entries are aligned for the pointers in them, so they start at
  // offset 4 in a 32-bit build and 8 in a 64-bit one.
  const SystemHandleEntry* entries = reinterpret_cast<const SystemHandleEntry*>(buffer.data() + sizeof(ULONG_PTR));
  long owned = 0;
  for (ULONG i = 0; i < count; ++i) {
    if (entries[i].ownerProcessId == processId) ++owned;
  }
  return owned;
}

// Follows the process's PEB to the table's address and copies the table out of its memory. Returns
// -1 if a step fails or the process has no table, which keeps failure apart from a true count of
// 0.
long GdiObjectsInTable(HANDLE process) {
  QueryInformationProcess query = As<QueryInformationProcess>(NtFunction("NtQueryInformationProcess"));
  if (query == NULL) return -1;
  PROCESS_BASIC_INFORMATION basic = {};
  ULONG length = 0;
  if (query(process, 0 /* ProcessBasicInformation */, &basic, sizeof basic, &length) != 0) return -1;
  DWORD table = 0;
  SIZE_T read = 0;
  if (!ReadProcessMemory(process,
                         static_cast<const char*>(static_cast<void*>(basic.PebBaseAddress)) + kGdiTableOffsetInPeb,
                         &table, sizeof table, &read) ||
      table == 0) {
    return -1;
  }
  // 65536 entries of 24 bytes make 1572864 bytes. A partial read is refused because it would give
  // too low a count.
  std::vector<unsigned char> entries(kGdiTableEntries * kGdiEntryBytes);
  if (!ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<ULONG_PTR>(table)), entries.data(),
                         entries.size(), &read) ||
      read != entries.size()) {
    return -1;
  }
  long used = 0;
  for (std::size_t i = 0; i < kGdiTableEntries; ++i) {
    const unsigned char* entry = &entries[i * kGdiEntryBytes];
    // Stock objects belong to the system, not to what the process has created, so they are left
    // out.
    if (entry[kGdiTypeByte] != 0 && (entry[kGdiStockByte] & 0x80) == 0) ++used;
  }
  return used;
}

struct WindowCount {
  DWORD processId;
  long count;
};

// EnumChildWindows also visits the children of children, so one call per top-level window reaches
// them all.
BOOL CALLBACK CountChild(HWND, LPARAM context) {
  ++reinterpret_cast<WindowCount*>(context)->count;
  return TRUE;
}

BOOL CALLBACK CountTopWindow(HWND window, LPARAM context) {
  WindowCount* windows = reinterpret_cast<WindowCount*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == windows->processId) {
    ++windows->count;
    EnumChildWindows(window, CountChild, context);
  }
  return TRUE;
}

}  // namespace

// If the process cannot be opened, construction still succeeds and Take() returns false.
ResourceSampler::ResourceSampler(DWORD processId)
    : processId(processId),
      process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId)),
      handlesFromList(false),
      userFromWindows(false),
      gdiFromTable(false),
      privateFromPagefile(false) {}

// A process may own no GDI objects, so 0 passes there, while the other three must be positive. The
// sample's fields are filled even when one of them makes the result false.
bool ResourceSampler::Take(ResourceSample* sample) {
  if (!process.IsValid()) return false;
  sample->handles = Handles();
  sample->userObjects = UserObjects();
  sample->gdiObjects = GdiObjects();
  sample->privateBytes = PrivateBytes();
  return sample->handles > 0 && sample->userObjects > 0 && sample->gdiObjects >= 0 && sample->privateBytes > 0;
}

std::string ResourceSampler::Sources() const {
  std::string text = handlesFromList ? "handles from the system's handle list" : "handles by GetProcessHandleCount";
  text += userFromWindows ? ", USER objects as its windows" : ", USER objects by GetGuiResources";
  text += gdiFromTable ? ", GDI objects from its GDI handle table" : ", GDI objects by GetGuiResources";
  text += privateFromPagefile ? ", private bytes as PagefileUsage" : ", private bytes as PrivateUsage";
  return text;
}

long ResourceSampler::Handles() {
  DWORD count = 0;
  if (GetProcessHandleCount(process.Get(), &count) && count > 0) return static_cast<long>(count);
  handlesFromList = true;
  return HandlesInSystemList(processId);
}

long ResourceSampler::UserObjects() {
  // GetGuiResources returns 0 both on failure and for a process without such objects. Clearing the
  // last error first lets the check below tell the two apart.
  SetLastError(ERROR_SUCCESS);
  DWORD count = GetGuiResources(process.Get(), GR_USEROBJECTS);
  if (count > 0 || GetLastError() == ERROR_SUCCESS) return static_cast<long>(count);
  userFromWindows = true;
  WindowCount windows = {processId, 0};
  // This counts windows only; menus, cursors and other USER objects are not in it.
  EnumWindows(CountTopWindow, reinterpret_cast<LPARAM>(&windows));
  return windows.count;
}

long ResourceSampler::GdiObjects() {
  SetLastError(ERROR_SUCCESS);
  DWORD count = GetGuiResources(process.Get(), GR_GDIOBJECTS);
  if (count > 0 || GetLastError() == ERROR_SUCCESS) return static_cast<long>(count);
  gdiFromTable = true;
  return GdiObjectsInTable(process.Get());
}

long ResourceSampler::PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(process.Get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters)) {
    return -1;
  }
  // A PrivateUsage of 0 counts as not filled in, and PagefileUsage takes its place.
  if (counters.PrivateUsage > 0) return static_cast<long>(counters.PrivateUsage);
  privateFromPagefile = true;
  return static_cast<long>(counters.PagefileUsage);
}

testing::AssertionResult ResourceSampler::CountsAreExact() {
  // Created before the first count, so that its own process handle is in all three counts. One
  // event must then give a series such as 57, 58, 57, and the brush likewise; another thread
  // opening or closing handles meanwhile would upset it.
  ResourceSampler self(GetCurrentProcessId());
  const long handlesBefore = self.Handles(), gdiBefore = self.GdiObjects();
  UniqueKernelHandle event(CreateEventA(NULL, TRUE, FALSE, NULL));
  UniqueGdiObject brush(CreateSolidBrush(RGB(200, 30, 30)));
  const long handlesWith = self.Handles(), gdiWith = self.GdiObjects();
  event.Reset();
  brush.Reset();
  const long handlesAfter = self.Handles(), gdiAfter = self.GdiObjects();
  if (handlesBefore <= 0 || handlesWith != handlesBefore + 1 || handlesAfter != handlesBefore) {
    return testing::AssertionFailure() << "handles counted " << handlesBefore << ", " << handlesWith << ", "
                                       << handlesAfter << " around one event (" << self.Sources() << ")";
  }
  if (gdiBefore < 0 || gdiWith != gdiBefore + 1 || gdiAfter != gdiBefore) {
    return testing::AssertionFailure() << "GDI objects counted " << gdiBefore << ", " << gdiWith << ", " << gdiAfter
                                       << " around one brush (" << self.Sources() << ")";
  }
  return testing::AssertionSuccess();
}
