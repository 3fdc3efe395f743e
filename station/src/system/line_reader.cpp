#include "system/line_reader.h"

#include <algorithm>
#include <cstring>

#include "system/file_calls.h"

namespace station {

namespace {
constexpr std::size_t kBufferBytes = 64 * 1024;
}

std::optional<LineReader> LineReader::Open(const std::string& path, std::string& reason, std::size_t maxLineBytes) {
  // A folder is refused here, before anything is imported: it would fail only at its first read.
  int fd = OpenForReading(path, reason);
  if (fd < 0) return std::nullopt;
  return LineReader(fd, maxLineBytes);
}

LineReader::LineReader(int fd, std::size_t maxLineBytes)
    : fd_(fd), maxLineBytes_(std::min(maxLineBytes, kBufferBytes - 1)), buffer_(kBufferBytes) {}

LineReader::LineReader(LineReader&& other) noexcept
    : fd_(other.fd_),
      maxLineBytes_(other.maxLineBytes_),
      buffer_(std::move(other.buffer_)),
      start_(other.start_),
      end_(other.end_),
      atEnd_(other.atEnd_),
      skipping_(other.skipping_),
      error_(std::move(other.error_)) {
  other.fd_ = -1;
}

LineReader::~LineReader() {
  if (fd_ >= 0) CloseFile(fd_);
}

LineReader::Status LineReader::Next(std::string_view& line) {
  for (;;) {
    const char* begin = buffer_.data() + start_;
    const char* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
    if (newline != nullptr) {
      std::size_t length = static_cast<std::size_t>(newline - begin);
      start_ += length + 1;
      if (skipping_ || length > maxLineBytes_) {
        skipping_ = false;
        return Status::kTooLong;
      }
      line = std::string_view(begin, length);
      return Status::kLine;
    }
    if (end_ - start_ > maxLineBytes_) {  // no line end within the bound: drop what is held
      skipping_ = true;
      start_ = end_ = 0;
    }
    if (atEnd_) {
      std::size_t length = end_ - start_;
      start_ = end_;
      if (skipping_) {
        skipping_ = false;
        return Status::kTooLong;
      }
      if (length == 0) return Status::kEnd;
      line = std::string_view(begin, length);  // the last line, without a line end
      return Status::kLine;
    }
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    long long got = ReadSome(fd_, buffer_.data() + end_, buffer_.size() - end_, error_);
    if (got < 0) return Status::kError;
    if (got == 0) atEnd_ = true;
    end_ += static_cast<std::size_t>(got);
  }
}

}  // namespace station
