#ifndef DEWLARK_TESTS_SUPPORT_TEST_FILES_H
#define DEWLARK_TESTS_SUPPORT_TEST_FILES_H

#include <cstddef>
#include <string>
#include <vector>

// A Unix path as the Windows programs under Wine see it: /a/b is Z:\a\b.
std::string WindowsPathOf(const std::string& unixPath);

// The Unix path that Wine gives a Windows path; empty when it has none.
std::string UnixPathOf(const std::string& windowsPath);

// The folder of the stand-in meter libraries, as a Windows path with a trailing backslash.
std::string SimulatorFolder();

// A new empty folder under the system's temporary folder, removed with all it holds when the
// owner goes. Path() has no trailing backslash.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path; }
  std::string File(const std::string& name) const { return path + "\\" + name; }

 private:
  std::string path;
};

// The names in a folder, "." and ".." left out, in the order the system gives; empty when the
// folder is missing.
std::vector<std::string> FolderEntries(const std::string& folder);
// The folder with all it holds, read-only files too.
void RemoveTree(const std::string& folder);

// The whole file, or an empty string when it cannot be read. Opens with full sharing.
std::string ReadWholeFile(const std::string& path);
bool FileExists(const std::string& path);
// Replaces the file's content; true on success.
bool WriteWholeFile(const std::string& path, const std::string& bytes);
// The line feeds in the file, read with full sharing while another program may be writing it; 0
// when it cannot be opened.
std::size_t CountLines(const std::string& path);

// The current user's file of the records kept across an end of the program
// ("%LOCALAPPDATA%\Dewlark\kept-records.csv"), spelled out here apart from the program's name for
// it; empty when the shell knows no such folder.
std::string SavedRecordsPath();

#endif
