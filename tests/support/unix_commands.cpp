/*
 * Shell commands started from a Windows process report back through a numbered status file in the
 * scratch folder, which is polled until its closing newline arrives. UnixMount sends its mount
 * command and the later umount the same way, and unmounts only if a Make succeeded. FillDisk
 * stands apart and uses plain Win32 writes.
 */
#include "tests/support/unix_commands.h"

#include <windows.h>

#include <cstdlib>

#include "tests/support/test_handles.h"
#include "tests/support/wait.h"

testing::AssertionResult RunUnixCommand(const std::string& command, const TempFolder& scratch) {
  static LONG commandCount = 0;
  // A new number for each call keeps an earlier command's status from being read as this one's.
  const std::string statusFile = scratch.File("status-" + std::to_string(InterlockedIncrement(&commandCount)));
  const std::string statusUnix = UnixPathOf(statusFile);
  if (statusUnix.empty()) return testing::AssertionFailure() << "no Unix path for " << statusFile;
  // The command sits inside double quotes, so it may hold single quotes, as the umount does, but
  // no bare double ones.
  std::string commandLine =
      "/bin/sh -c \"PATH=/usr/sbin:/usr/bin:/sbin:/bin; " + command + "; echo $? >'" + statusUnix + "'\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessA("Z:\\bin\\sh", &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started)) {
    return testing::AssertionFailure() << "cannot start the shell: error " << GetLastError();
  }
  UniqueProcess shell;  // the status file says when it is done: its handles are of no use
  shell.Adopt(started);
  shell.Reset();
  std::string status;
  if (!WaitUntil(30000, [&] {
        status = ReadWholeFile(statusFile);
        // echo ends its line last: "12" without the newline may be half written, so the wait goes
        // on.
        return !status.empty() && status[status.size() - 1] == '\n';
      })) {
    return testing::AssertionFailure() << command << " did not finish within 30 s";
  }
  if (std::atoi(status.c_str()) != 0) return testing::AssertionFailure() << command << " exited with " << status;
  return testing::AssertionSuccess();
}

testing::AssertionResult InPrivateNamespace() {
  char inNamespace[8] = "";
  GetEnvironmentVariableA("DEWLARK_IN_NETNS", inNamespace, sizeof inNamespace);
  if (std::string(inNamespace) != "1") {
    return testing::AssertionFailure() << "mounts are made only inside the test run's private namespace";
  }
  return testing::AssertionSuccess();
}

UnixMount::~UnixMount() {
  if (made) RunUnixCommand("umount '" + path + "'", scratch);
}

testing::AssertionResult UnixMount::Make(const std::string& command) {
  testing::AssertionResult done = RunUnixCommand(command, scratch);
  if (done) made = true;
  return done;
}

bool FillDisk(const std::string& path) {
  UniqueFile file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
  if (!file.IsValid()) return false;
  const char piece[16] = {0};
  DWORD written = sizeof piece;
  // At most 100000 pieces of 16 bytes, 1600000 in all: a disk with more room gives false.
  for (int pieces = 0; pieces < 100000 && written == sizeof piece; ++pieces) {
    if (!WriteFile(file.Get(), piece, sizeof piece, &written, NULL)) written = 0;
  }
  return written != sizeof piece;
}
