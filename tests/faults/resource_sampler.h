#ifndef DEWLARK_TESTS_FAULTS_RESOURCE_SAMPLER_H
#define DEWLARK_TESTS_FAULTS_RESOURCE_SAMPLER_H

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "common/unique_handle.h"

// What a process holds, counted from another process in the same prefix.
struct ResourceSample {
  long handles;       // kernel object handles
  long userObjects;   // USER objects
  long gdiObjects;    // GDI objects, the stock objects left out
  long privateBytes;  // committed private memory
};

// Counts a process's handles, USER and GDI objects and private bytes with the calls Windows has
// for it: GetProcessHandleCount, GetGuiResources and GetProcessMemoryInfo. Wine 8 answers the
// first with 0 handles, the second with ERROR_CALL_NOT_IMPLEMENTED and leaves PrivateUsage 0, so
// where a call gives nothing this falls back on what Wine itself keeps:
// - handles: the system's handle list (NtQuerySystemInformation), the entries of the process;
// - GDI objects: the process's GDI handle table, which Wine keeps where Windows did, at the
//   GdiSharedHandleTable of the process's PEB, read with ReadProcessMemory;
// - USER objects: only its windows can be counted from outside, top-level and child windows;
// - private bytes: PagefileUsage, which Windows gives the same value as PrivateUsage.
// Sources() names what was used.
class ResourceSampler {
 public:
  explicit ResourceSampler(DWORD processId);
  ResourceSampler(const ResourceSampler&) = delete;
  ResourceSampler& operator=(const ResourceSampler&) = delete;

  bool IsOpen() const { return process.IsValid(); }
  // False when a count could not be taken.
  bool Take(ResourceSample* sample);
  std::string Sources() const;

  // Counts this test process's own handles and GDI objects before and after making one of each,
  // so that a fallback that reads Wine's lists the wrong way fails here rather than counting
  // nothing.
  static testing::AssertionResult CountsAreExact();

 private:
  long Handles();
  long UserObjects();
  long GdiObjects();
  long PrivateBytes();

  DWORD processId;
  UniqueKernelHandle process;
  bool handlesFromList;
  bool userFromWindows;
  bool gdiFromTable;
  bool privateFromPagefile;
};

#endif
