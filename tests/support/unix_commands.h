#ifndef DEWLARK_TESTS_SUPPORT_UNIX_COMMANDS_H
#define DEWLARK_TESTS_SUPPORT_UNIX_COMMANDS_H

// Unix commands from a Windows test program under Wine, for mounts in the test run's private
// mount namespace (scripts/wine-test-run makes it), and a disk filled to the last byte.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_files.h"

// Runs `command` with /bin/sh and waits (with a deadline) for its exit status, which the shell
// leaves in a file: Wine cannot wait for a Unix process. `scratch` holds that file.
testing::AssertionResult RunUnixCommand(const std::string& command, const TempFolder& scratch);
// Mounts are only made inside the test run's private mount namespace.
testing::AssertionResult InPrivateNamespace();

// A mount on `unixPath`, made by a command of the caller's and undone when the object goes.
class UnixMount {
 public:
  UnixMount(const std::string& unixPath, const TempFolder& scratch) : path(unixPath), scratch(scratch), made(false) {}
  ~UnixMount();
  UnixMount(const UnixMount&) = delete;
  UnixMount& operator=(const UnixMount&) = delete;

  testing::AssertionResult Make(const std::string& command);
  testing::AssertionResult Run(const std::string& command) { return RunUnixCommand(command, scratch); }

 private:
  std::string path;
  const TempFolder& scratch;
  bool made;
};

// Takes all the room left on the disk of `path` with a file there, in pieces smaller than a log
// record, so that none is left; true when the disk is full.
bool FillDisk(const std::string& path);

#endif
