#ifndef DEWLARK_COMMON_SOCKET_LIBRARY_H
#define DEWLARK_COMMON_SOCKET_LIBRARY_H

// The program's use of the socket library (Windows Sockets 2.0): started by the owner's
// construction and ended by its destruction, on every path out of the entry, an early return
// after a failed start-up included.
class SocketLibrary {
 public:
  SocketLibrary();
  ~SocketLibrary();
  SocketLibrary(const SocketLibrary&) = delete;
  SocketLibrary& operator=(const SocketLibrary&) = delete;

  // False when WSAStartup refused: nothing is to be ended then.
  bool IsStarted() const { return started; }

 private:
  bool started;
};

#endif
