// The stored settings are damaged: values of another type, of 1025 bytes, with a zero byte
// inside, or a key that nobody may read (an access list that denies everyone, which Wine
// enforces). One program per fault, each started with its registry in that state; all of them
// start and run, with the damaged settings empty (a value cut at its zero byte keeps its first
// part), and one minute shows which outputs they feed.

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/desktop.h"
#include "tests/support/loopback_server.h"
#include "tests/support/wait.h"
#include "tests/faults/fault_support.h"

namespace {

// GoogleTest takes ownership of the environment and deletes it. The variable exists so that the
// registration runs during static initialisation, before the tests start.
testing::Environment* const desktopEnvironment = testing::AddGlobalTestEnvironment(new TestDesktopEnvironment);

const char kMeterLines[] = "id = REGISTRY-METER\nvalues = 21.5,40.25\n";
const char kValues[] = "21.500000,40.250000";
const std::size_t kReadingsPerBoundary = 2;
const int kMessageBoxTextControl = 0xFFFF;

// The bytes go into the registry exactly as they stand here, so a text value must bring its own
// terminator. A std::string can hold the zero bytes that some of the faults need.
struct StoredValue {
  DWORD type;
  std::string bytes;
};

// Makes the terminator part of the counted bytes: Text("abc") has 4 bytes, and Text("") is a
// single zero byte.
std::string Text(const std::string& text) {
  return text + std::string(1, '\0');
}

// Denies everyone every access to the settings key with an access list that has no entries, as
// a broken profile or a strict policy can; the owner may still put the old list back, which
// happens when the object goes.
class DeniedKey {
 public:
  // Any step that fails leaves denied false, so the caller must ask IsDenied() before relying on
  // the closed key. READ_CONTROL is needed to copy the old list, WRITE_DAC to set the new one.
  DeniedKey() : denied(false) {
    UniqueRegistryKey key = OpenSettingsKey(READ_CONTROL | WRITE_DAC);
    if (!key.IsValid()) return;
    DWORD size = 0;
    // With no buffer this call only reports how many bytes the descriptor takes; the second call
    // fetches it.
    RegGetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, NULL, &size);
    original.resize(size);
    if (size > 0 && RegGetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, original.data(), &size) == ERROR_SUCCESS) {
      // An ACL that is just its header holds no entries, and a list that is present but empty
      // grants nobody anything. Passing a null list instead would do the opposite and let everyone
      // in.
      ACL empty;
      SECURITY_DESCRIPTOR descriptor;
      denied = InitializeAcl(&empty, sizeof empty, ACL_REVISION) &&
               InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorDacl(&descriptor, TRUE, &empty, FALSE) &&
               RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
    }
  }
  ~DeniedKey() { Restore(); }
  DeniedKey(const DeniedKey&) = delete;
  DeniedKey& operator=(const DeniedKey&) = delete;

  bool IsDenied() const { return denied; }
  // Asks for WRITE_DAC alone, which Windows grants a key's owner whatever the list says; any right
  // to the values would be refused here. If the key cannot be opened, denied stays true and a
  // later call, at the latest the destructor's, tries again.
  void Restore() {
    if (!denied) return;
    UniqueRegistryKey key = OpenSettingsKey(WRITE_DAC);
    if (!key.IsValid()) return;
    RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, original.data());
    denied = false;
  }
  // Whether anyone can read the values now.
  static bool IsReadable() { return OpenSettingsKey(KEY_QUERY_VALUE).IsValid(); }

 private:
  bool denied;
  // The whole security descriptor with the old access list, as raw bytes in the form
  // RegSetKeySecurity takes back.
  std::vector<char> original;
};

// The slug names both the log file and the request path of a case, which is how its outputs are
// told from the others'. No slug may be the beginning of another, because requests are matched by
// prefix.
struct RegistryCase {
  const char* fault;
  const char* slug;
  DWORD fileType;
  DWORD urlType;
  bool cutAtZero;  // the values carry a zero byte inside
  bool tooLong;    // the values are 1025 bytes
  bool denied;     // the key's access list denies everyone
};

// The denied case must stay last: the test takes it as runs.back(), and once the key is closed no
// further case could store its values.
const RegistryCase kCases[] = {
    {"Settings values of another type (REG_EXPAND_SZ, REG_BINARY)", "expand", REG_EXPAND_SZ, REG_BINARY, false, false,
     false},
    {"Settings values of another type (REG_MULTI_SZ, REG_DWORD)", "multi", REG_MULTI_SZ, REG_DWORD, false, false,
     false},
    {"Settings values of 1025 bytes", "long", REG_SZ, REG_SZ, false, true, false},
    {"Settings values with a zero byte inside", "inner", REG_SZ, REG_SZ, true, false, false},
    {"Settings key unreadable (its access list denies everyone), new settings confirmed with OK", "denied", REG_SZ,
     REG_SZ, false, false, true},
};

// Holds a reference to its entry in kCases, which lives as long as the program. The two field
// texts are captured right after the start, before the test types anything into the window.
struct RegistryRun {
  explicit RegistryRun(const RegistryCase& c) : fault(c), subject(kMeterLines) {}
  const RegistryCase& fault;
  FaultSubject subject;
  std::string StoredFile() const { return subject.Files().File(std::string(fault.slug) + ".csv"); }
  std::string StoredUrl() const { return std::string("127.0.0.1/registry/") + fault.slug; }
  std::string TypedFile() const { return subject.Files().File("typed.csv"); }
  std::string TypedUrl() const { return "127.0.0.1/registry/typed"; }
  std::string fileField;
  std::string urlField;
};

// A value of 1025 bytes whose first 1024 are a usable setting: were it cut instead of refused,
// the setting would show.
std::string TooLong(const std::string& start) {
  std::string bytes = start;
  // A start of 40 characters gets 984 times 'x' to make 1024, and the terminator brings the value
  // to 1025 bytes.
  bytes.resize(1024, 'x');
  return Text(bytes);
}

// The flags are looked at before the type, so the first that applies decides the bytes. A value
// with a zero byte inside consists of two complete paths, and the second must never turn up as a
// file.
StoredValue FileValue(const RegistryRun& run) {
  const RegistryCase& c = run.fault;
  if (c.tooLong) return {c.fileType, TooLong(run.StoredFile() + "?")};
  if (c.cutAtZero) return {c.fileType, Text(run.StoredFile()) + Text(run.subject.Files().File("after.csv"))};
  // A REG_MULTI_SZ list ends with an empty string, hence the second zero byte.
  if (c.fileType == REG_MULTI_SZ) return {c.fileType, Text(run.StoredFile()) + Text("")};
  return {c.fileType, Text(run.StoredFile())};
}

StoredValue UrlValue(const RegistryRun& run) {
  const RegistryCase& c = run.fault;
  if (c.tooLong) return {c.urlType, TooLong(run.StoredUrl() + "?")};
  if (c.cutAtZero) return {c.urlType, Text(run.StoredUrl()) + Text("/after")};
  // The explicit length keeps the zero bytes; built from the literal alone, the string would end
  // after its first byte.
  if (c.urlType == REG_DWORD) return {c.urlType, std::string("\x7f\x00\x00\x01", 4)};
  return {c.urlType, Text(run.StoredUrl())};
}

// The box's text is in the program's code page (932 here, whose system texts are Japanese); the
// table is UTF-8.
std::string Utf8FromAnsi(const std::string& text) {
  // Each conversion runs twice, first to learn the size and then to fill a string of just that
  // size. As the lengths are passed explicitly, no terminator is counted; empty text gives 0 units
  // and returns an empty string.
  const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), NULL, 0);
  if (units <= 0) return std::string();
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, NULL, 0, NULL, NULL);
  if (bytes <= 0) return std::string();
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, &utf8[0], bytes, NULL, NULL);
  return utf8;
}

// The control belongs to another process, where SetWindowText would not change its text, so the
// message is sent directly. The timeout keeps a hung program from blocking the test for more than
// 5 s; false means the message was not processed.
bool SetField(HWND dialog, int control, const std::string& text) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutA(GetDlgItem(dialog, control), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                             SMTO_NORMAL, 5000, &result) != 0;
}

TEST(RegistryFaultTest, DamagedSettingsLeaveTheProgramRunningWithThoseSettingsEmpty) {
  LoopbackServer server("127.0.0.1", LoopbackServer::kAnswer);
  ASSERT_TRUE(server.IsListening()) << "port 80 of 127.0.0.1 cannot be taken";
  std::vector<std::unique_ptr<RegistryRun>> runs;
  for (const RegistryCase& c : kCases) runs.emplace_back(new RegistryRun(c));

  ASSERT_TRUE(WaitForRoomInMinute(40));
  std::unique_ptr<DeniedKey> denied;
  for (auto& run : runs) {
    DeleteSettings();
    const StoredValue file = FileValue(*run), url = UrlValue(*run);
    ASSERT_TRUE(StoreSettingValue(kOutputFilenameName, file.type, file.bytes) &&
                StoreSettingValue(kOutputHttpUrlName, url.type, url.bytes));
    if (run->fault.denied) {
      denied.reset(new DeniedKey);
      ASSERT_TRUE(denied->IsDenied()) << "the access list cannot be set";
      ASSERT_FALSE(DeniedKey::IsReadable()) << "the access list does not keep readers out";
    }
    ASSERT_TRUE(run->subject.StartWithStoredSettings()) << run->fault.fault;
    run->fileField = ControlText(run->subject.Dialog(), kOutputFileControl);
    run->urlField = ControlText(run->subject.Dialog(), kOutputUrlControl);
  }
  // The user of the program whose key is closed to it confirms new settings.
  RegistryRun& deniedRun = *runs.back();
  ASSERT_TRUE(deniedRun.subject.ShowWindow());
  ASSERT_TRUE(SetField(deniedRun.subject.Dialog(), kOutputFileControl, deniedRun.TypedFile()));
  ASSERT_TRUE(SetField(deniedRun.subject.Dialog(), kOutputUrlControl, deniedRun.TypedUrl()));
  PostMessageA(deniedRun.subject.Dialog(), WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
  // The save fails: a box owned by the window says so, and the window stays.
  const HWND failureBox = deniedRun.subject.App().WaitForTopWindow(kDialogClass, "Error", true, 5000);
  ASSERT_TRUE(failureBox != NULL) << "no box told that the settings could not be stored";
  const bool ownedByTheWindow = GetWindow(failureBox, GW_OWNER) == deniedRun.subject.Dialog();
  const std::string failureText = WindowText(GetDlgItem(failureBox, kMessageBoxTextControl));
  const bool windowStayedWithTheBox = IsWindowVisible(deniedRun.subject.Dialog()) != FALSE;
  PostMessageA(failureBox, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
  ASSERT_TRUE(WaitUntil(5000, [&] { return !IsWindow(failureBox); })) << "the box did not close";
  Sleep(1000);
  const bool windowStayedAfterTheBox = IsWindowVisible(deniedRun.subject.Dialog()) != FALSE;
  const LocalTicks boundary = NextBoundary(LocalNow());
  ASSERT_LT(LocalNow() + kTicksPerSecond, boundary) << "the programs took until the boundary to start";

  ASSERT_TRUE(WaitForLocalTime(boundary, kMinuteWaitMs));
  for (auto& run : runs) EXPECT_TRUE(run->subject.WaitForReadings(kReadingsPerBoundary, 15000)) << run->fault.fault;
  server.WaitForConnections(2, 5000);
  denied.reset();

  for (auto& run : runs) {
    const RegistryCase& c = run->fault;
    FaultRow row("Registry", c.fault);
    const std::string cutFile = c.cutAtZero ? run->StoredFile() : std::string();
    const std::string cutUrl = c.cutAtZero ? run->StoredUrl() : std::string();
    row.Check(run->fileField == cutFile, "the log file field shows \"" + run->fileField.substr(0, 80) + "\"");
    row.Check(run->urlField == cutUrl, "the address field shows \"" + run->urlField.substr(0, 80) + "\"");
    const std::string stored = ReadWholeFile(run->StoredFile());
    const std::vector<std::string> storedRequests = server.RequestsStartingWith("GET /registry/" + std::string(c.slug));
    if (c.cutAtZero) {
      row.Check(HasRecordsFor(stored, {boundary}, kValues));
      row.Check(
          storedRequests.size() == 1 && storedRequests[0] == "GET /registry/" + std::string(c.slug) +
                                                                 "?temp=21.500000&humid=40.250000 HTTP/1.0\r\n\r\n",
          "not the one report to the address's first part");
      row.Check(!FileExists(run->subject.Files().File("after.csv")), "the part after the zero byte was used");
    } else {
      row.Check(!FileExists(run->StoredFile()), "the damaged file setting was used");
      row.Check(storedRequests.empty(), "the damaged address was used");
    }
    if (c.denied) {
      // The confirmed settings are in effect though they could not be saved.
      row.Check(HasRecordsFor(ReadWholeFile(run->TypedFile()), {boundary}, kValues));
      row.Check(server.RequestsStartingWith("GET /registry/typed?").size() == 1, "no report to the confirmed address");
      DWORD type = 0;
      std::string bytes;
      row.Check(ReadSetting("OutputFilename", &type, &bytes) && bytes == FileValue(*run).bytes,
                "the stored setting changed although the key was closed");
      row.Check(ownedByTheWindow, "the box telling of the failed save is not owned by the window");
      row.Check(failureText.find("could not be stored") != std::string::npos &&
                    failureText.find("(error 5)") != std::string::npos,
                "the box reads \"" + failureText + "\"");
      row.Check(windowStayedWithTheBox && windowStayedAfterTheBox, "OK hid the window although the save failed");
    }
    row.Check(run->subject.Watch().AnsweredThroughout(100, kQuickTickBoundMs));
    row.Check(run->subject.ExitsCleanly());

    if (c.cutAtZero) {
      row.Did("started and ran; took each setting up to its zero byte and used it");
      row.Kept("the part of each setting before its zero byte; the minute's record and report");
      row.Lost("what follows the zero bytes");
    } else if (c.denied) {
      const std::string reason = Utf8FromAnsi(failureText.substr(failureText.find_last_of('\n') + 1));
      row.Did(
          "started and ran with both settings empty; the confirmed new settings took effect at once; their save "
          "failed, and a box owned by the window, which stayed shown, said so with the system's reason (\"" +
          reason + "\")");
      row.Kept("the minute's record and report, to the confirmed settings");
      row.Lost("the stored settings (unreadable); the confirmed ones at the next start (not saved)");
    } else {
      row.Did("started and ran with both settings empty: no log file, no report");
      row.Kept("a running program whose settings can be entered again");
      row.Lost("both settings (unusable as stored)");
    }
  }
  DeleteSettings();
}

}  // namespace
