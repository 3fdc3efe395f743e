#ifndef DEWLARK_OUTPUTS_LOG_KEEPING_H
#define DEWLARK_OUTPUTS_LOG_KEEPING_H

// What becomes of the log records that could not be written: when they are kept, written, saved
// for the next start and forgotten. Decisions only: the files are reached through a LogStorage, so
// that no platform header is needed here and the rules can be tested and fuzzed on any host.

#include <string>
#include <vector>

#include "outputs/log_backlog.h"

// The files the keeping works on. The Windows program gives the real ones (log_file.cpp).
class LogStorage {
 public:
  // Puts every record of `records`, oldest first, after the end of the log at `path`, in one
  // write. True when all are there; otherwise the log holds what it held before.
  virtual bool Append(const std::string& path, const LogBacklog& records) = 0;
  // Makes the file of kept records at `path` hold exactly `records`, or removes it when there
  // are none. True when it does; otherwise it holds what it held before.
  virtual bool Save(const std::string& path, const LogBacklog& records) = 0;
  // Takes the records of the file of kept records at `path` into `records`, after what it holds.
  // True when the file has been read; each line that was skipped, or why the file could not be
  // read, is added to `problems`.
  virtual bool Load(const std::string& path, LogBacklog& records, std::vector<std::string>& problems) = 0;
  // One line for whoever watches the program (a debugger): nothing is shown to the user.
  virtual void Tell(const std::string& line) = 0;

 protected:
  ~LogStorage() = default;
};

// Every record goes through the backlog: a new one joins the kept ones at the end, and all of them
// go in one write. After a whole write nothing is kept; after anything else everything stays kept,
// so no record is written twice and none is half written. Across an end of the program the kept
// records wait in the file of kept records, which goes once they are in the log.
class LogKeeping {
 public:
  // Takes back what an earlier run saved in the file at `savedPath` (empty when there is no
  // folder for it), before any record of this run.
  void Restore(LogStorage& storage, const std::string& savedPath);
  // Appends `record` (one CSV line with its CR LF) to the log at `path` after the kept records.
  // An empty `path` switches logging off: what was kept for it goes too. An empty record (its
  // format failed) writes nothing.
  void Write(LogStorage& storage, const std::string& path, const std::string& record);
  // Only the kept records, when there are any: for a minute whose reading failed.
  void WriteKeptRecords(LogStorage& storage, const std::string& path);
  // At an end: one last write, and what it cannot write is saved for the next start. A second
  // call (the end of a session, then the window's end) changes nothing.
  void KeepForNextStart(LogStorage& storage, const std::string& path);

  const LogBacklog& Backlog() const { return backlog; }

 private:
  // Called once the whole backlog is in the log file, or logging is off.
  void Forget(LogStorage& storage);

  LogBacklog backlog;
  // Where the records still kept at an end wait for the next start; empty when the user has no
  // folder for it.
  std::string savedPath;
  // True while that file may hold records that are also kept here or already in the log.
  bool saved = false;
};

#endif
