#pragma once
// The one error the store throws. Its kind tells a caller what it can do about it: a busy
// database is worth another try, a full disk or a read-only file needs the operator, a newer schema
// needs a newer program; the message says what was being done and SQLite's reason.

#include <stdexcept>
#include <string>

namespace station {

class StoreError : public std::runtime_error {
 public:
  enum class Kind {
    kBusy,         // another connection holds the lock longer than the busy timeout
    kFull,         // the disk (or the database's size limit) is full
    kReadOnly,     // the file or its folder cannot be written
    kNewerSchema,  // written by a newer program than this one
    kNoDatabase,   // the folder has no database, and this mode never makes one
    kOther,
  };
  StoreError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace station
