#ifndef DEWLARK_BENCH_BENCH_SUPPORT_H
#define DEWLARK_BENCH_BENCH_SUPPORT_H

// What the Windows benchmark programs share: a clock, and the one line format in which they hand
// their figures to the driver script, which takes the medians and writes the table.

#include <windows.h>

#include <cstdio>

// The performance counter: the finest clock the platform has, and one the wall clock's changes
// do not move.
class Stopwatch {
 public:
  Stopwatch() : start(Now()) {}

  double ElapsedNs() const { return static_cast<double>(Now() - start) * 1e9 / static_cast<double>(Frequency()); }
  double ElapsedMs() const { return ElapsedNs() / 1e6; }

 private:
  static LONGLONG Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
  }
  static LONGLONG Frequency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
  }

  LONGLONG start;
};

// "sample KEY VALUE": one measurement of one row's side; the script takes the median of a key's
// samples. "info KEY TEXT": something the table states as it stands. Flushed at once, so that a
// run that is killed still leaves what it measured.
inline void PrintSample(const char* key, double value) {
  std::printf("sample %s %.3f\n", key, value);
  std::fflush(stdout);
}

inline void PrintInfo(const char* key, const char* text) {
  std::printf("info %s %s\n", key, text);
  std::fflush(stdout);
}

// A run that cannot measure what it should says why and ends with a failure: a figure from work
// that did not happen would be worse than none.
inline int Fail(const char* what) {
  std::printf("error %s\n", what);
  std::fflush(stdout);
  return 1;
}

#endif
