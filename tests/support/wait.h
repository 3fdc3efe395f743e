#ifndef DEWLARK_TESTS_SUPPORT_WAIT_H
#define DEWLARK_TESTS_SUPPORT_WAIT_H

#include <windows.h>

// Every wait of the tests has a deadline. Polls `condition` until it holds or
// `timeoutMs` has passed, and tells which: a program that never answers fails the case instead of
// hanging the run.
template <typename Condition>
bool WaitUntil(DWORD timeoutMs, Condition condition) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (condition()) return true;
    if (GetTickCount() - start >= timeoutMs) return condition();
    Sleep(20);
  }
}

#endif
