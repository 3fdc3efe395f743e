// Another program that keeps a log file open, as a spreadsheet or a viewer would:
//   log_file_holder exclusive|viewer PATH READY_EVENT RELEASE_EVENT
// "exclusive" opens the file for reading and writing and shares nothing; "viewer" opens it for
// reading with read and write sharing, as a viewer that follows a growing file does. Once the
// file is open it sets the named event READY_EVENT, then holds the file until RELEASE_EVENT is
// set, but never longer than a minute, so that a test that dies cannot leave it behind.
// Exit code 0 after a release, 2 when the file cannot be opened, 3 for a bad command line or a
// missing event, 4 when no release came in time.

#include <windows.h>

#include <cstring>

#include "common/unique_handle.h"

namespace {

const DWORD kLongestHoldMs = 60000;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 3;
  DWORD access;
  DWORD share;
  if (std::strcmp(argv[1], "exclusive") == 0) {
    access = GENERIC_READ | GENERIC_WRITE;
    share = 0;
  } else if (std::strcmp(argv[1], "viewer") == 0) {
    access = GENERIC_READ;
    share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  } else {
    return 3;
  }
  UniqueKernelHandle ready(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]));
  UniqueKernelHandle release(OpenEventA(SYNCHRONIZE, FALSE, argv[4]));
  if (!ready.IsValid() || !release.IsValid()) return 3;

  UniqueFile file(CreateFileA(argv[2], access, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));
  if (!file.IsValid()) return 2;
  SetEvent(ready.Get());
  DWORD waited = WaitForSingleObject(release.Get(), kLongestHoldMs);
  return waited == WAIT_OBJECT_0 ? 0 : 4;
}
