// The settings against the real registry of the throwaway Wine prefix.

#include "settings/settings_store.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "app/main_dialog_box.h"
#include "tests/support/main_dialog_box_probe.h"
#include "common/unique_handle.h"
#include "tests/support/settings_key.h"

namespace {

const char kVendorKeyPath[] = "SOFTWARE\\Quorvale Laboratories";

struct RawValue {
  bool exists;
  DWORD type;
  std::string bytes;
};

std::string Bytes(const char* text) {
  return std::string(text, std::char_traits<char>::length(text) + 1);
}

// Opens the key up again first, in case a test that narrowed its access list stopped half-way.
void RemoveVendorKey() {
  UniqueRegistryKey key = OpenSettingsKey(WRITE_DAC);
  if (key.IsValid()) {
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;KA;;;WD)", SDDL_REVISION_1, &descriptor, NULL)) {
      RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, descriptor);
      LocalFree(descriptor);
    }
  }
  key.Reset();
  RegDeleteTreeA(HKEY_CURRENT_USER, kVendorKeyPath);
}

bool KeyExists() {
  return OpenSettingsKey(KEY_QUERY_VALUE).IsValid();
}

UniqueRegistryKey CreateKey() {
  HKEY key = NULL;
  EXPECT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(HKEY_CURRENT_USER, kDewlarkSettingsKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL));
  return UniqueRegistryKey(key);
}

RawValue GetRaw(const char* name);

// Stores exactly `bytes`. The byte after them is not zero: the registry counts a terminating zero
// that the caller left out of the count when it finds one there, and the test must control that.
void SetRaw(HKEY key, const char* name, DWORD type, const std::string& bytes) {
  std::string padded = bytes + '#';
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(padded.data()),
                                          static_cast<DWORD>(bytes.size())));
  ASSERT_EQ(bytes, GetRaw(name).bytes) << name << " was not stored as given";
}

RawValue GetRaw(const char* name) {
  RawValue value = {false, 0, std::string()};
  UniqueRegistryKey key = OpenSettingsKey(KEY_QUERY_VALUE);
  if (!key.IsValid()) return value;
  std::vector<BYTE> buffer(8192);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (RegQueryValueExA(key.Get(), name, NULL, &value.type, buffer.data(), &size) != ERROR_SUCCESS) return value;
  value.exists = true;
  value.bytes.assign(reinterpret_cast<const char*>(buffer.data()), size);
  return value;
}

// Replaces the key's access list with the one in `sddl` (the owner keeps the right to change it back).
void SetKeyAccess(const char* sddl) {
  PSECURITY_DESCRIPTOR descriptor = NULL;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, NULL));
  HKEY key = NULL;
  LONG opened = RegOpenKeyExA(HKEY_CURRENT_USER, kDewlarkSettingsKey, 0, WRITE_DAC, &key);
  if (opened == ERROR_SUCCESS) {
    UniqueRegistryKey owned(key);
    EXPECT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor));
  }
  LocalFree(descriptor);
  ASSERT_EQ(ERROR_SUCCESS, opened);
}

bool CanOpenKey(REGSAM access) {
  return OpenSettingsKey(access).IsValid();
}

class SettingsStoreTest : public testing::Test {
 protected:
  SettingsStoreTest() : box(GetModuleHandleA(NULL), devices) {}
  void SetUp() override { RemoveVendorKey(); }
  void TearDown() override { RemoveVendorKey(); }

  std::string& Filename() { return MainDialogBoxProbe::OutputFilename(box); }
  std::string& Url() { return MainDialogBoxProbe::OutputHttpUrl(box); }

  DeviceList devices;
  MainDialogBox box;
};

// ---- loading

struct StoredValue {
  const char* name;
  DWORD type;
  std::string bytes;
};

struct LoadCase {
  const char* name;
  bool keyExists;
  std::vector<StoredValue> stored;
  std::string expectedFilename;
  std::string expectedUrl;
};

class LoadSettingsTest : public SettingsStoreTest, public testing::WithParamInterface<LoadCase> {};

// Both fields hold something before the load, so that a load that leaves a field alone shows.
TEST_P(LoadSettingsTest, FillsBothFieldsFromTheRegistry) {
  const LoadCase& c = GetParam();
  if (c.keyExists) {
    UniqueRegistryKey key = CreateKey();
    for (const StoredValue& value : c.stored) SetRaw(key.Get(), value.name, value.type, value.bytes);
  }
  Filename() = "previous.csv";
  Url() = "previous.example/t";
  box.LoadSettings();
  EXPECT_EQ(c.expectedFilename, Filename());
  EXPECT_EQ(c.expectedUrl, Url());
}

void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kLog = "C:\\logs\\dewlark.csv";
const std::string kUrl = "reports.example/dewlark/in";

const LoadCase kLoadCases[] = {
    {"NoKeyKeepsBoth", false, {}, "previous.csv", "previous.example/t"},
    {"KeyWithoutValuesEmptiesBoth", true, {}, "", ""},
    {"Both",
     true,
     {{"OutputFilename", REG_SZ, Bytes(kLog.c_str())}, {"OutputHTTPURL", REG_SZ, Bytes(kUrl.c_str())}},
     kLog,
     kUrl},
    {"OnlyFilename", true, {{"OutputFilename", REG_SZ, Bytes(kLog.c_str())}}, kLog, ""},
    {"OnlyUrl", true, {{"OutputHTTPURL", REG_SZ, Bytes(kUrl.c_str())}}, "", kUrl},
    {"ExpandStringRefusedOtherStillRead",
     true,
     {{"OutputFilename", REG_EXPAND_SZ, Bytes("%TEMP%\\dewlark.csv")}, {"OutputHTTPURL", REG_SZ, Bytes(kUrl.c_str())}},
     "",
     kUrl},
    {"BinaryRefused", true, {{"OutputFilename", REG_BINARY, Bytes(kLog.c_str())}}, "", ""},
    {"DwordRefused", true, {{"OutputHTTPURL", REG_DWORD, std::string("\x50\x00\x00\x00", 4)}}, "", ""},
    {"MultiStringRefused",
     true,
     {{"OutputFilename", REG_MULTI_SZ, std::string("a.csv\0b.csv\0\0", 13)},
      {"OutputHTTPURL", REG_MULTI_SZ, std::string("a\0\0", 3)}},
     "",
     ""},
    {"MoreThan1024BytesRefused",
     true,
     {{"OutputFilename", REG_SZ, std::string(1024, 'a') + '\0'}, {"OutputHTTPURL", REG_SZ, std::string(1025, 'u')}},
     "",
     ""},
    {"Exactly1024BytesWithoutZeroLoadWhole",
     true,
     {{"OutputFilename", REG_SZ, std::string(1024, 'f')}, {"OutputHTTPURL", REG_SZ, std::string(1024, 'u')}},
     std::string(1024, 'f'),
     std::string(1024, 'u')},
    {"Exactly1024BytesWithZero",
     true,
     {{"OutputFilename", REG_SZ, std::string(1023, 'f') + '\0'}},
     std::string(1023, 'f'),
     ""},
    {"ZeroByteInsideEndsTheText",
     true,
     {{"OutputFilename", REG_SZ, std::string("C:\\a.csv\0C:\\b.csv\0", 18)},
      {"OutputHTTPURL", REG_SZ, std::string("host/p\0ath\0", 11)}},
     "C:\\a.csv",
     "host/p"},
    {"OneZeroByteIsEmpty",
     true,
     {{"OutputFilename", REG_SZ, std::string("\0", 1)}, {"OutputHTTPURL", REG_SZ, std::string("\0", 1)}},
     "",
     ""},
    {"NoBytesIsEmpty", true, {{"OutputFilename", REG_SZ, ""}}, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Values, LoadSettingsTest, testing::ValuesIn(kLoadCases),
                         [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsStoreTest, ReadRegistryStringGivesEmptyTextForAMissingValueOrABadKey) {
  UniqueRegistryKey key = CreateKey();
  SetRaw(key.Get(), "OutputFilename", REG_SZ, Bytes(kLog.c_str()));
  EXPECT_EQ(kLog, ReadRegistryString(key.Get(), "OutputFilename"));
  EXPECT_EQ("", ReadRegistryString(key.Get(), "NoSuchValue"));
  EXPECT_EQ("", ReadRegistryString(NULL, "OutputFilename"));
}

// A user who may read the key but not change it still gets the settings.
TEST_F(SettingsStoreTest, LoadsFromAKeyThatGrantsOnlyReading) {
  {
    UniqueRegistryKey key = CreateKey();
    SetRaw(key.Get(), "OutputFilename", REG_SZ, Bytes(kLog.c_str()));
    SetRaw(key.Get(), "OutputHTTPURL", REG_SZ, Bytes(kUrl.c_str()));
  }
  SetKeyAccess("D:P(A;;KR;;;WD)");
  if (CanOpenKey(KEY_ALL_ACCESS)) GTEST_SKIP() << "this Wine does not enforce the key's access list";
  ASSERT_TRUE(CanOpenKey(KEY_READ));

  box.LoadSettings();
  EXPECT_EQ(kLog, Filename());
  EXPECT_EQ(kUrl, Url());
  SetKeyAccess("D:P(A;;KA;;;WD)");
}

// ---- saving

struct SaveCase {
  const char* name;
  std::string filename;
  std::string url;
};

class SaveSettingsTest : public SettingsStoreTest, public testing::WithParamInterface<SaveCase> {};

// Saved from one object and loaded into another, as from one run to the next.
TEST_P(SaveSettingsTest, WritesBothPlainStringsWithTheirZeroAndTheyLoadBack) {
  const SaveCase& c = GetParam();
  ASSERT_FALSE(KeyExists());
  Filename() = c.filename;
  Url() = c.url;
  EXPECT_EQ("", box.SaveSettings()) << "a save that worked gives no reason";

  RawValue filename = GetRaw("OutputFilename");
  RawValue url = GetRaw("OutputHTTPURL");
  ASSERT_TRUE(filename.exists);
  ASSERT_TRUE(url.exists);
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), filename.type);
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), url.type);
  EXPECT_EQ(c.filename + '\0', filename.bytes);
  EXPECT_EQ(c.url + '\0', url.bytes);

  MainDialogBox next(GetModuleHandleA(NULL), devices);
  MainDialogBoxProbe::OutputFilename(next) = "previous.csv";
  MainDialogBoxProbe::OutputHttpUrl(next) = "previous.example/t";
  next.LoadSettings();
  EXPECT_EQ(c.filename, MainDialogBoxProbe::OutputFilename(next));
  EXPECT_EQ(c.url, MainDialogBoxProbe::OutputHttpUrl(next));
}

void PrintTo(const SaveCase& c, std::ostream* os) {
  *os << c.name;
}

const SaveCase kSaveCases[] = {
    {"Both", kLog, kUrl},
    {"BothEmpty", "", ""},
    {"EmptyUrl", kLog, ""},
    {"HighBytes", "C:\\\x83\x65\x83\x58\x83\x67.csv", "host/\xe9t\xe9"},
    {"Longest", std::string(1023, 'f'), std::string(1023, 'u')},
};

INSTANTIATE_TEST_SUITE_P(Values, SaveSettingsTest, testing::ValuesIn(kSaveCases),
                         [](const testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsStoreTest, ATextTooLongToLoadIsStillSavedWhole) {
  Filename() = std::string(1024, 'f');
  Url() = kUrl;
  // Stored whole, and said to be of no use at the next start.
  EXPECT_EQ("The log file path is longer than the 1023 bytes that the next start can read back.", box.SaveSettings());
  EXPECT_EQ(std::string(1024, 'f') + '\0', GetRaw("OutputFilename").bytes);
  box.LoadSettings();
  EXPECT_EQ("", Filename());
  EXPECT_EQ(kUrl, Url());
}

// Each save writes both values, also one that did not change, and replaces a value of another type.
TEST_F(SettingsStoreTest, EverySaveWritesBothValuesOverWhateverWasThere) {
  {
    UniqueRegistryKey key = CreateKey();
    SetRaw(key.Get(), "OutputFilename", REG_DWORD, std::string("\x07\x00\x00\x00", 4));
    SetRaw(key.Get(), "OutputHTTPURL", REG_SZ, Bytes("stale.example/t"));
    SetRaw(key.Get(), "Unrelated", REG_SZ, Bytes("kept"));
  }
  Filename() = kLog;
  Url() = kUrl;
  EXPECT_EQ("", box.SaveSettings());
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), GetRaw("OutputFilename").type);
  EXPECT_EQ(kLog + '\0', GetRaw("OutputFilename").bytes);
  EXPECT_EQ(kUrl + '\0', GetRaw("OutputHTTPURL").bytes);

  // Changed behind the program's back; the next save writes the unchanged field again.
  {
    UniqueRegistryKey key = CreateKey();
    SetRaw(key.Get(), "OutputFilename", REG_SZ, Bytes("changed.csv"));
  }
  Url() = "";
  EXPECT_EQ("", box.SaveSettings());
  EXPECT_EQ(kLog + '\0', GetRaw("OutputFilename").bytes);
  EXPECT_EQ(std::string("\0", 1), GetRaw("OutputHTTPURL").bytes);
  EXPECT_EQ(Bytes("kept"), GetRaw("Unrelated").bytes);
}

// Saving needs only the right to set values: a key that grants nothing else still takes them.
TEST_F(SettingsStoreTest, SavesIntoAKeyThatGrantsOnlySettingValues) {
  CreateKey();
  // KEY_SET_VALUE, and READ_CONTROL with WRITE_DAC so that the test can open it up again.
  SetKeyAccess("D:P(A;;0x60002;;;WD)");
  HKEY probe = NULL;
  LONG fullCreate =
      RegCreateKeyExA(HKEY_CURRENT_USER, kDewlarkSettingsKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &probe, NULL);
  UniqueRegistryKey probed(fullCreate == ERROR_SUCCESS ? probe : NULL);
  probed.Reset();
  if (fullCreate == ERROR_SUCCESS || CanOpenKey(KEY_QUERY_VALUE)) {
    SetKeyAccess("D:P(A;;KA;;;WD)");
    GTEST_SKIP() << "this Wine does not enforce the key's access list";
  }

  Filename() = kLog;
  Url() = kUrl;
  EXPECT_EQ("", box.SaveSettings());
  SetKeyAccess("D:P(A;;KA;;;WD)");
  EXPECT_EQ(kLog + '\0', GetRaw("OutputFilename").bytes);
  EXPECT_EQ(kUrl + '\0', GetRaw("OutputHTTPURL").bytes);
}

// When the key cannot be opened for saving, nothing is written and the fields stay as they are.
TEST_F(SettingsStoreTest, AKeyThatRefusesSettingValuesTakesNothingAndTheFieldsStay) {
  {
    UniqueRegistryKey key = CreateKey();
    SetRaw(key.Get(), "OutputFilename", REG_SZ, Bytes("old.csv"));
  }
  SetKeyAccess("D:P(A;;0x60019;;;WD)");  // KEY_READ and WRITE_DAC, no KEY_SET_VALUE
  if (CanOpenKey(KEY_SET_VALUE)) {
    SetKeyAccess("D:P(A;;KA;;;WD)");
    GTEST_SKIP() << "this Wine does not enforce the key's access list";
  }
  Filename() = kLog;
  Url() = kUrl;
  // The system's reason comes back, for the box that OK shows.
  const std::string reason = box.SaveSettings();
  EXPECT_NE(std::string::npos, reason.find("(error 5)")) << reason;
  EXPECT_EQ(kLog, Filename());
  EXPECT_EQ(kUrl, Url());
  SetKeyAccess("D:P(A;;KA;;;WD)");
  EXPECT_EQ(Bytes("old.csv"), GetRaw("OutputFilename").bytes);
  EXPECT_FALSE(GetRaw("OutputHTTPURL").exists);
}

TEST_F(SettingsStoreTest, TheFirstSaveCreatesTheKeyAndItsParent) {
  ASSERT_FALSE(KeyExists());
  EXPECT_EQ("", box.SaveSettings());
  EXPECT_TRUE(KeyExists());
  EXPECT_EQ(std::string("\0", 1), GetRaw("OutputFilename").bytes);
  EXPECT_EQ(std::string("\0", 1), GetRaw("OutputHTTPURL").bytes);
}

}  // namespace
