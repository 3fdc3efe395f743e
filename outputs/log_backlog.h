#ifndef DEWLARK_OUTPUTS_LOG_BACKLOG_H
#define DEWLARK_OUTPUTS_LOG_BACKLOG_H

#include <cstddef>
#include <deque>
#include <string>

// Log records that could not be written yet, oldest first. They are written, in order, before
// the next record at the next successful open. At most a week of minutes is kept; past that the
// oldest goes.
class LogBacklog {
 public:
  static const std::size_t kMaxRecords = 10080;

  // Keeps a record at the end, dropping the oldest when the backlog is full.
  void Keep(const std::string& record);
  bool IsEmpty() const { return records.empty(); }
  std::size_t Size() const { return records.size(); }
  const std::deque<std::string>& Records() const { return records; }
  void Clear() { records.clear(); }

  // Every kept record, oldest first, as one text: the bytes that go to the file in one write.
  std::string Text() const;

 private:
  std::deque<std::string> records;
};

#endif
