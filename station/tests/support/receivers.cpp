#include "receivers.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace station::test {

std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

ScriptServer::ScriptServer(const std::string& script, const std::vector<std::string>& args, const std::string& folder,
                           std::chrono::milliseconds deadline)
    : folder_(folder) {
  std::filesystem::create_directories(folder);
  // The system's Python, where Debian's aiosmtpd is, whatever python3 comes first on PATH.
  std::vector<std::string> argv = {"/usr/bin/python3", SourceRoot() + "/station/tests/support/" + script, "--folder",
                                   folder};
  argv.insert(argv.end(), args.begin(), args.end());
  program_ = std::make_unique<BackgroundProgram>(argv, std::vector<std::string>{}, folder + "/output.log");
  auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    std::string text = ReadFileBytes(folder + "/port");
    if (!text.empty()) {
      port_ = std::stoi(text);
      return;
    }
    if (!program_->Running()) break;
    std::this_thread::sleep_for(20ms);
  }
  throw std::runtime_error(script + " did not start: " + ReadFileBytes(folder + "/output.log"));
}

std::vector<std::string> ScriptServer::WaitForFiles(const std::string& extension, std::size_t count,
                                                    std::chrono::milliseconds deadline) const {
  auto end = Clock::now() + deadline;
  for (;;) {
    std::vector<std::string> contents;
    for (std::size_t n = 1;; ++n) {
      std::string path = folder_ + "/" + std::to_string(n) + "." + extension;
      if (!std::filesystem::exists(path)) break;
      contents.push_back(ReadFileBytes(path));
    }
    if (contents.size() >= count || Clock::now() >= end) return contents;
    std::this_thread::sleep_for(20ms);
  }
}

TestCertificate MakeTestCertificate(const std::string& folder) {
  TestCertificate made{folder + "/cert.pem", folder + "/key.pem"};
  CommandResult result = RunProgram(
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", made.keyFile, "-out", made.certFile,
       "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
      30s);
  if (result.exitCode != 0) throw std::runtime_error("openssl could not make a certificate: " + result.err);
  return made;
}

}  // namespace station::test
