#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>
#include "tests/support/simulator_control.h"
#include <boost/shared_ptr.hpp>
TEST(Smoke, LoadsSimulator) {
  SimulatorControl sim;
  sim.Configure("id = A\nid = B\n");
  HMODULE m = LoadLibraryA((SimulatorFolder() + "USBMeter.dll").c_str());
  ASSERT_TRUE(m != NULL);
  typedef BSTR(WINAPI * F)(LONG*);
  F f = (F)GetProcAddress(m, "_FindUSB@4");
  ASSERT_TRUE(f != NULL);
  LONG c = 0;
  BSTR a = f(&c);
  // The BSTR holds narrow text: a one-letter identifier counts 1 byte, where UTF-16 would give 2.
  EXPECT_EQ(1u, SysStringByteLen(a));
  SysFreeString(a);
  EXPECT_EQ(1u, sim.CallLog().size());
  boost::shared_ptr<int> p(new int(3));
  EXPECT_EQ(3, *p);
}
