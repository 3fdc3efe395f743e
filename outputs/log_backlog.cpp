/*
 * Holds waiting records in a deque, dropping from the front at the cap and joining them into one
 * string on request.
 */
#include "outputs/log_backlog.h"

void LogBacklog::Keep(const std::string& record) {
  if (records.size() >= kMaxRecords) records.pop_front();
  records.push_back(record);
}

std::string LogBacklog::Text() const {
  std::size_t length = 0;
  for (const std::string& record : records) length += record.size();
  std::string text;
  text.reserve(length);
  for (const std::string& record : records) text += record;
  return text;
}
