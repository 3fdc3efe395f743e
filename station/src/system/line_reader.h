#pragma once
// A file read line by line through one fixed buffer, so that an import's memory stays the same
// whatever the file's size. A line longer than the bound is skipped whole and reported as such.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace station {

class LineReader {
 public:
  // Opens `path` for reading; on failure nullopt, with the system's reason in `reason`.
  static std::optional<LineReader> Open(const std::string& path, std::string& reason, std::size_t maxLineBytes = 4096);
  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&&) = delete;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  enum class Status { kLine, kTooLong, kEnd, kError };
  // The next line without its "\n" (valid until the next call) when kLine; kTooLong for a line
  // past the bound (skipped); kEnd at the end; kError with error() when reading failed.
  Status Next(std::string_view& line);
  const std::string& error() const { return error_; }

 private:
  LineReader(int fd, std::size_t maxLineBytes);
  int fd_ = -1;
  std::size_t maxLineBytes_;
  std::vector<char> buffer_;
  std::size_t start_ = 0, end_ = 0;
  bool atEnd_ = false;
  bool skipping_ = false;  // inside a line past the bound
  std::string error_;
};

}  // namespace station
