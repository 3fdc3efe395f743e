#include "outputs/log_backlog.h"

void LogBacklog::Keep(const std::string& record) {
  if (records.size() >= kMaxRecords) records.pop_front();
  records.push_back(record);
}
