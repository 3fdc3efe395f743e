#pragma once
// Real receivers for notifications, each a script of this folder run by the system's Python in
// the background: a webhook receiver (HTTP or HTTPS) and an SMTP server (aiosmtpd). Each keeps
// what it receives as numbered files in a folder of its own; every wait has a deadline.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "station_support.h"

namespace station::test {

class ScriptServer {
 public:
  // Runs station/tests/support/SCRIPT --folder FOLDER ARGS... and waits for the port it listens on.
  ScriptServer(const std::string& script, const std::vector<std::string>& args, const std::string& folder,
               std::chrono::milliseconds deadline = 20s);
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;
  int port() const { return port_; }
  // The contents of FOLDER/1.EXT, 2.EXT, ... once `count` of them exist; fewer at the deadline.
  std::vector<std::string> WaitForFiles(const std::string& extension, std::size_t count,
                                        std::chrono::milliseconds deadline) const;
  void Stop() { program_->Stop(); }

 private:
  std::string folder_;
  std::unique_ptr<BackgroundProgram> program_;
  int port_ = 0;
};

// A self-signed certificate for 127.0.0.1 and localhost (cert.pem, key.pem in the folder), made
// with openssl; the certificate is also the one authority a client is told to trust.
struct TestCertificate {
  std::string certFile, keyFile;
};
TestCertificate MakeTestCertificate(const std::string& folder);

std::string ReadFileBytes(const std::string& path);

}  // namespace station::test
