#ifndef DEWLARK_TESTS_REPORT_WINSOCK_RECORDER_H
#define DEWLARK_TESTS_REPORT_WINSOCK_RECORDER_H

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

// Notes the name lookups, connection attempts, socket creations and bytes received that this test
// program makes from one watched thread. It rewrites the program's own import table for socket,
// gethostbyname, connect and recv; every call still goes on to Winsock and behaves as before, with one exception on
// every thread: a connection to anything outside 127.0.0.0/8 is refused here and never reaches
// the network.
class WinsockRecorder {
 public:
  // The one recorder of the program, installed on first use.
  static WinsockRecorder& Instance();

  bool IsInstalled() const { return installed; }

  // Forgets what was noted and watches `threadId` from now on.
  void Watch(DWORD threadId);

  std::vector<std::string> Lookups() const;          // the names given to gethostbyname
  std::vector<std::string> ConnectAttempts() const;  // the dotted destinations given to connect
  int SocketsCreated() const;
  std::size_t BytesReceived() const;  // all that recv gave the watched thread

 private:
  WinsockRecorder();
  bool installed;
};

#endif
