// The Windows layer's own behaviour, run under Wine (or on Windows): the
// console interrupt, the icacls call, the access list of a new private
// file, and the command line read as UTF-16.
//
// The interrupt state is process-wide, so every test runs in a process of
// its own (test_main.cc).
// clang-format off
#include "platform/win32_util.h"
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "platform/platform.h"
#include "test_main.h"

namespace {

using platform::win32::narrow;
using platform::win32::widen;

std::wstring modulePath() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
  return std::wstring(buf, n);
}

std::wstring moduleDir() {
  std::wstring p = modulePath();
  return p.substr(0, p.find_last_of(L"\\/"));
}

// A fresh directory under the system's temporary folder, removed with what
// it holds.
class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    for (unsigned i = GetCurrentProcessId();; ++i) {
      path_ = std::wstring(base) + L"kavlin-win32-" + std::to_wstring(i);
      if (CreateDirectoryW(path_.c_str(), nullptr)) break;
    }
  }
  ~TempDir() {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((path_ + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring item = path_ + L"\\" + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveDirectoryW(item.c_str());
        } else {
          SetFileAttributesW(item.c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileW(item.c_str());
        }
      } while (FindNextFileW(h, &fd));
      FindClose(h);
    }
    RemoveDirectoryW(path_.c_str());
  }
  std::string file(const std::string& name) const {
    return narrow(path_) + "\\" + name;
  }

 private:
  std::wstring path_;
};

std::string readAll(const std::string& path) {
  auto r = platform::readFile(path);
  return r ? *r : std::string("(unreadable)");
}

// ---- Console interrupt ---------------------------------------------------

// The first interrupt of either kind cancels the program's root context;
// every later one is absorbed (the process goes on to finish its clean-up);
// closing the console is left to the system's default.
void expectCancelsOnce(DWORD first, DWORD later) {
  auto root = kavlin::Context::background();
  platform::subscribeInterrupt(root);
  ASSERT_FALSE(root->done());
  ASSERT_FALSE(platform::win32::interrupted());

  EXPECT_TRUE(platform::win32::onConsoleEvent(first));
  EXPECT_TRUE(root->done());
  EXPECT_TRUE(platform::win32::interrupted());
  EXPECT_EQ(root->err().kind(), kavlin::Error::Kind::kCanceled);

  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(platform::win32::onConsoleEvent(later));
  }
  EXPECT_TRUE(root->done());
  EXPECT_FALSE(platform::win32::onConsoleEvent(CTRL_CLOSE_EVENT));
}

TEST(ConsoleInterrupt, CtrlCCancelsOnceAndLaterOnesAreAbsorbed) {
  expectCancelsOnce(CTRL_C_EVENT, CTRL_BREAK_EVENT);
}

TEST(ConsoleInterrupt, CtrlBreakCancelsOnceAndLaterOnesAreAbsorbed) {
  expectCancelsOnce(CTRL_BREAK_EVENT, CTRL_C_EVENT);
}

// An exit lets a handler thread still running finish first: the child
// runs the handler on a thread of its own, which goes on for a while after
// the handler has cancelled the root and then leaves a mark; the child's
// main thread exits as soon as it sees the cancellation.
TEST(ConsoleInterrupt, ExitWaitsForAHandlerThreadStillRunning) {
  TempDir tmp;
  const std::string mark = tmp.file("handler-finished");
  std::wstring cmd = L"\"" + modulePath() + L"\" --exit-during-handler \"" +
                     widen(mark) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &si, &pi));
  platform::win32::Handle process(pi.hProcess);
  platform::win32::Handle thread(pi.hThread);
  ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process.get(), &code));
  EXPECT_EQ(code, 5u);
  EXPECT_EQ(readAll(mark), "finished");
}

// ---- icacls ----------------------------------------------------------------

// Puts the test double (icacls.exe, built next to this program) first on the
// search path, with a record file for its arguments.
class IcaclsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = tmp_.file("icacls-arguments.txt");
    SetEnvironmentVariableW(L"PATH", moduleDir().c_str());
    SetEnvironmentVariableW(L"KAVLIN_ICACLS_RECORD", widen(record_).c_str());
    SetEnvironmentVariableW(L"KAVLIN_ICACLS_STATUS", nullptr);
  }
  std::string recorded() const { return readAll(record_); }

  TempDir tmp_;
  std::string record_;
};

TEST_F(IcaclsTest, GetsExactlyFourArgumentsWithTheUsersSid) {
  std::string sid = narrow(platform::win32::currentUserSid());
  ASSERT_EQ(sid.rfind("S-1-", 0), 0u) << sid;
  // Spaces, shell characters and a trailing backslash inside quotes: each
  // must reach the tool as one unchanged argument.
  const std::string file = tmp_.file("a b&c^%PATH%;x.json");
  ASSERT_TRUE(platform::createExclusive(file, 0600));
  const std::string dir = tmp_.file("dir with space") + "\\";
  ASSERT_TRUE(CreateDirectoryW(widen(dir).c_str(), nullptr));

  struct Case {
    std::string path;
    std::string grant;
  };
  for (const auto& c :
       {Case{file, "*" + sid + ":F"}, Case{dir, "*" + sid + ":(OI)(CI)F"},
        Case{tmp_.file("missing"), "*" + sid + ":F"}}) {
    DeleteFileW(widen(record_).c_str());
    auto r = platform::restrictToOwner(c.path);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(recorded(),
              c.path + "\n/inheritance:r\n/grant:r\n" + c.grant + "\n");
  }
}

TEST_F(IcaclsTest, AFailingOrMissingToolIsAnError) {
  SetEnvironmentVariableW(L"KAVLIN_ICACLS_STATUS", L"5");
  auto failed = platform::restrictToOwner(tmp_.file("x"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "cannot restrict credential ACL");
  EXPECT_NE(recorded(), "(unreadable)");

  // A copy in the working directory, reached only through a relative PATH
  // entry, is never run.
  DeleteFileW(widen(record_).c_str());
  SetEnvironmentVariableW(L"KAVLIN_ICACLS_STATUS", nullptr);
  SetEnvironmentVariableW(L"PATH", L".;bin");
  std::wstring cwd(MAX_PATH, L'\0');
  cwd.resize(GetCurrentDirectoryW(MAX_PATH, cwd.data()));
  ASSERT_TRUE(SetCurrentDirectoryW(moduleDir().c_str()));
  auto missing = platform::restrictToOwner(tmp_.file("x"));
  SetCurrentDirectoryW(cwd.c_str());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "cannot restrict credential ACL");
  EXPECT_EQ(recorded(), "(unreadable)");
}

// A tool that never ends (a share that stopped answering) is ended by
// Ctrl-C, at once: the save fails with the tool's message and the child is
// gone.
TEST_F(IcaclsTest, AnInterruptEndsAToolThatHangs) {
  SetEnvironmentVariableW(L"KAVLIN_ICACLS_HANG", L"1");
  std::atomic<bool> returned{false};
  std::string failure = "(succeeded)";
  std::thread save([&] {
    auto r = platform::restrictToOwner(tmp_.file("x"));
    if (!r) failure = r.error().message();
    returned = true;
  });
  // The tool has started once it has written its process id.
  auto started = std::chrono::steady_clock::now();
  while (recorded().find("pid ") == std::string::npos &&
         std::chrono::steady_clock::now() - started <
             std::chrono::seconds(20)) {
    Sleep(10);
  }
  std::string record = recorded();
  size_t at = record.find("pid ");
  DWORD pid = at == std::string::npos
                  ? 0
                  : static_cast<DWORD>(std::stoul(record.substr(at + 4)));
  platform::win32::Handle child(
      OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
  EXPECT_FALSE(returned);

  auto interrupted = std::chrono::steady_clock::now();
  EXPECT_TRUE(platform::win32::onConsoleEvent(CTRL_C_EVENT));
  while (!returned && std::chrono::steady_clock::now() - interrupted <
                          std::chrono::seconds(10)) {
    Sleep(5);
  }
  auto took = std::chrono::steady_clock::now() - interrupted;
  if (!returned && child.valid()) TerminateProcess(child.get(), 1);
  save.join();
  SetEnvironmentVariableW(L"KAVLIN_ICACLS_HANG", nullptr);
  ASSERT_NE(at, std::string::npos) << record;
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_EQ(failure, "cannot restrict credential ACL");
  ASSERT_TRUE(child.valid());
  EXPECT_EQ(WaitForSingleObject(child.get(), 0), WAIT_OBJECT_0);
}

// ---- Access list of a new private file
// ---------------------------------------

struct AccessList {
  bool read = false;
  bool isProtected = false;
  std::vector<std::pair<std::string, ACCESS_MASK>> allowed;  // SID, rights
  size_t entries = 0;
};

AccessList accessListOf(const std::string& path) {
  AccessList out;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(widen(path).c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &sd) != ERROR_SUCCESS) {
    return out;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  out.read = true;
  out.isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    ++out.entries;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(&allowed->SidStart, &text)) {
      out.allowed.emplace_back(narrow(text), allowed->Mask);
      LocalFree(text);
    }
  }
  LocalFree(sd);
  return out;
}

// A file created with an owner-only mode carries the user-only list from
// its first moment, before icacls ever runs; other modes keep the list the
// directory passes on.
// Wine keeps no access list of its own for a file: it answers with one made
// from the Unix mode, so this is proved on Windows only.
bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(PrivateFile, IsCreatedWithAProtectedUserOnlyAccessList) {
  if (underWine()) GTEST_SKIP() << "Wine keeps no per-file access list";
  TempDir tmp;
  std::string sid = narrow(platform::win32::currentUserSid());
  for (bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "createExclusive" : "createOrTruncate");
    std::string path = tmp.file(exclusive ? ".credential-1" : "fresh.json");
    auto f = exclusive ? platform::createExclusive(path, 0600)
                       : platform::createOrTruncate(path, 0600);
    ASSERT_TRUE(f) << f.error().message();
    AccessList acl = accessListOf(path);
    static_cast<void>((*f)->close());
    ASSERT_TRUE(acl.read);
    EXPECT_TRUE(acl.isProtected);
    EXPECT_EQ(acl.entries, 1u);
    ASSERT_EQ(acl.allowed.size(), 1u);
    EXPECT_EQ(acl.allowed[0].first, sid);
    EXPECT_EQ(acl.allowed[0].second, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
  }

  std::string shared = tmp.file("SKILL.md");
  auto f = platform::createExclusive(shared, 0644);
  ASSERT_TRUE(f);
  static_cast<void>((*f)->close());
  AccessList acl = accessListOf(shared);
  ASSERT_TRUE(acl.read);
  EXPECT_FALSE(acl.isProtected);
}

// ---- UTF-16 command line
// -------------------------------------------------------

// Runs this program again with `tail` after the echo switch and returns what
// it printed: its arguments as UTF-8, one per line.
std::string echoedArguments(const std::wstring& tail) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return "(no pipe)";
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  std::wstring cmd = L"\"" + modulePath() + L"\" --echo-arguments " + tail;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0,
                                nullptr, nullptr, &si, &pi);
  CloseHandle(writeEnd);
  std::string out;
  if (started) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) {
      out.append(buf, n);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  CloseHandle(readEnd);
  return started ? out : "(not started)";
}

TEST(CommandLine, UTF16ArgumentsArriveAsUTF8) {
  struct Case {
    std::wstring commandLine;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {L"h\u00e9llo \u65e5\u672c", "h\xC3\xA9llo\n\xE6\x97\xA5\xE6\x9C\xAC\n"},
      // A character outside the BMP arrives as one four-byte sequence.
      {L"\"a \U0001F600 b\"", "a \xF0\x9F\x98\x80 b\n"},
      // Quoting rules of the command line, applied before the conversion.
      {L"\"x\\\"y\" \"\" --agent=\u00c5", "x\"y\n\n--agent=\xC3\x85\n"},
      // An unpaired surrogate cannot be UTF-8; it becomes U+FFFD.
      {std::wstring(L"a") + wchar_t(0xD800) + L"b",
       "a\xEF\xBF\xBD"
       "b\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(echoedArguments(c.commandLine), c.expected)
        << narrow(c.commandLine);
  }
}

// The program's own roles besides the tests: it echoes its arguments for
// the command-line test, and exits while a console handler still runs for
// the interrupt test.
int echoArguments(int argc, char** argv) {
  auto args = platform::arguments(argc, argv);
  // The switch itself is the first argument after the program's name.
  std::string text;
  for (size_t i = 1; i < args.size(); ++i) text += args[i] + "\n";
  // Bytes as they are: the C runtime's text mode would add CRs.
  DWORD n = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(),
            static_cast<DWORD>(text.size()), &n, nullptr);
  return 0;
}

int exitDuringHandler(int argc, char** argv) {
  if (argc < 3) return 1;
  auto root = kavlin::Context::background();
  platform::subscribeInterrupt(root);
  static std::wstring mark;
  mark = widen(argv[2]);
  HANDLE handler = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        platform::win32::onConsoleEvent(CTRL_C_EVENT);
        Sleep(300);
        platform::win32::Handle f(CreateFileW(mark.c_str(), GENERIC_WRITE, 0,
                                              nullptr, CREATE_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD n = 0;
        WriteFile(f.get(), "finished", 8, &n, nullptr);
        return 0;
      },
      nullptr, 0, nullptr);
  if (handler == nullptr) return 1;
  CloseHandle(handler);
  while (!root->done()) Sleep(1);
  platform::exitProcess(5);
}

[[maybe_unused]] const bool kRoles =
    kavlin_win32_tests::addRole({"--echo-arguments", echoArguments}) &&
    kavlin_win32_tests::addRole({"--exit-during-handler", exitDuringHandler});

}  // namespace
