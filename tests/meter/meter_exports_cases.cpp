// Binding the meter library's exports through a lookup and a store of the test's own: the order
// of the lookups and the stop at the first missing export, with no library loaded. No
// <windows.h> here, so that these cases also run in the host build.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "meter/meter_exports.h"
#include "tests/meter/export_names.h"

namespace {

MeterExportAddress FakeAddress(std::size_t index) {
  return reinterpret_cast<MeterExportAddress>(static_cast<std::uintptr_t>(0x10000 + 0x10 * index));
}

// Every position of the missing export, and none missing (6): the lookups follow the table up to
// and including the missing one, and each address is stored before the next lookup is made.
TEST(MeterExportBinding, LooksUpInTableOrderStoresEachAtOnceAndStopsAtTheFirstMissing) {
  for (std::size_t missing = 0; missing <= 6; ++missing) {
    SCOPED_TRACE("missing export at position " + std::to_string(missing));
    std::vector<std::string> asked;
    std::vector<std::size_t> storedBeforeEachLookup;
    std::vector<std::pair<std::size_t, MeterExportAddress> > stored;
    std::size_t bound = BindMeterExports(
        [&](const char* name) {
          asked.push_back(name);
          storedBeforeEachLookup.push_back(stored.size());
          std::size_t index = asked.size() - 1;
          return index == missing ? MeterExportAddress(nullptr) : FakeAddress(index);
        },
        [&](std::size_t index, MeterExportAddress address) { stored.push_back(std::make_pair(index, address)); });

    std::size_t expectedLookups = missing < 6 ? missing + 1 : 6;
    EXPECT_EQ(missing, bound);
    ASSERT_EQ(expectedLookups, asked.size());
    for (std::size_t i = 0; i < expectedLookups; ++i) {
      EXPECT_EQ(kExportsInOrder[i], asked[i]);
      EXPECT_EQ(i, storedBeforeEachLookup[i]) << "lookup " << i << " came before the earlier addresses were stored";
    }
    ASSERT_EQ(missing, stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(i, stored[i].first);
      EXPECT_EQ(FakeAddress(i), stored[i].second);
    }
  }
}

}  // namespace
