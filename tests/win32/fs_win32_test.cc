// Replacing a file that another process holds open, and paths longer than
// the ordinary 260-character limit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/build_info.h"
#include "platform/platform.h"
#include "store/config.h"
#include "win32_test_support.h"

namespace {

using platform::win32::widen;
using win32test::TempTree;

// The rename that renameReplace makes, failing on cue: the first
// `failures` calls (every call when negative) fail with `error`, the rest
// rename for real.
struct FlakyMove {
  // The hook is a plain function with no object behind it, so its script and counter are static
  // and shared by the tests in this process.
  static inline int calls = 0;
  static inline int failures = 0;
  static inline DWORD error = 0;
  static BOOL WINAPI move(LPCWSTR from, LPCWSTR to, DWORD flags) {
    ++calls;
    // With `failures` at 2, calls 1 and 2 fail and call 3 reaches MoveFileExW; a negative value
    // never gets that far.
    if (failures < 0 || calls <= failures) {
      // The error goes where MoveFileExW would leave it, so the caller's GetLastError sees an
      // ordinary failure.
      SetLastError(error);
      return FALSE;
    }
    return MoveFileExW(from, to, flags);
  }
};

// SetUp resets only the call count; each test sets `failures` and `error` itself before it
// renames.
class HeldOpenRename : public ::testing::Test {
 protected:
  void SetUp() override {
    FlakyMove::calls = 0;
    platform::win32::setMoveFileForTesting(FlakyMove::move);
    write(from_, "new");
    write(to_, "old");
  }
  void TearDown() override { platform::win32::setMoveFileForTesting(nullptr); }

  static void write(const std::string& path, const std::string& text) {
    auto f = platform::createOrTruncate(path, 0600);
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->write(text));
    ASSERT_TRUE((*f)->close());
  }
  static std::string content(const std::string& path) {
    auto r = platform::readFile(path);
    // A failed read becomes text that matches neither "old" nor "new", so the comparison fails and
    // shows why.
    return r ? *r : "(unreadable)";
  }

  TempTree tmp_;
  // Both paths are built from `tmp_`, which must stay declared above them because members are
  // initialised in declaration order.
  std::string from_ = tmp_.file(".credential-1");
  std::string to_ = tmp_.file("config.json");
};

TEST_F(HeldOpenRename, IsRetriedUntilTheHolderLetsGo) {
  for (DWORD error :
       {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION}) {
    SCOPED_TRACE(error);
    // The rename in the previous round used up the source and changed the target, so both are
    // written afresh.
    write(from_, "new");
    write(to_, "old");
    FlakyMove::calls = 0;
    FlakyMove::failures = 2;
    FlakyMove::error = error;
    auto r = platform::renameReplace(from_, to_);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(FlakyMove::calls, 3);
    EXPECT_EQ(content(to_), "new");
    EXPECT_EQ(GetFileAttributesW(widen(from_).c_str()),
              INVALID_FILE_ATTRIBUTES);
  }
}

TEST_F(HeldOpenRename, GivesUpAfterAboutASecondWithTheSystemsError) {
  FlakyMove::failures = -1;
  FlakyMove::error = ERROR_SHARING_VIOLATION;
  const auto start = std::chrono::steady_clock::now();
  auto r = platform::renameReplace(from_, to_);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code().value(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(r.error().message(),
            "rename " + from_ + " " + to_ + ": " +
                platform::win32::systemMessage(ERROR_SHARING_VIOLATION));
  // The bounds bracket the whole retry period: giving up early fails the first, waiting much
  // longer fails the second.
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_GT(FlakyMove::calls, 3);
  // The hook never reached the real move, so the target must still hold its old text.
  EXPECT_EQ(content(to_), "old");
}

TEST_F(HeldOpenRename, OtherErrorsAreNotRetried) {
  for (DWORD error :
       {ERROR_FILE_NOT_FOUND, ERROR_NOT_SAME_DEVICE, ERROR_DISK_FULL}) {
    SCOPED_TRACE(error);
    FlakyMove::calls = 0;
    FlakyMove::failures = -1;
    FlakyMove::error = error;
    auto r = platform::renameReplace(from_, to_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code().value(), static_cast<int>(error));
    // Every call would fail here, so a count of 1 shows that the first error ended the attempt.
    EXPECT_EQ(FlakyMove::calls, 1);
  }
}

// A configuration whose path is over 300 characters long is saved and read
// back, through the store as the commands use it.
TEST(LongPath, ConfigurationDeepInATreeIsSavedAndRead) {
  TempTree tmp;
  // Each step adds 41 characters, a separator and a 40-character name, until 300 is reached; the
  // file name then adds 12, giving at least 312.
  std::string path = tmp.path();
  while (path.size() < 300) path += "\\" + std::string(40, 'd');
  path += "\\config.json";
  ASSERT_GT(path.size(), 300u);

  SetEnvironmentVariableW(L"PATH", win32test::moduleDir().c_str());
  SetEnvironmentVariableW(L"KAVLIN_ICACLS_RECORD",
                          widen(tmp.file("icacls.txt")).c_str());
  SetEnvironmentVariableW(L"KAVLIN_ICACLS_STATUS", nullptr);
  SetEnvironmentVariableW(L"KAVLIN_AGENT_CONFIG", widen(path).c_str());

  // Credentials of the saved format: tag, 32 and 64 hexadecimal digits.
  auto token = [](char digit) {
    // Different digits tell the two credentials apart, and the second save from the first.
    return std::string(kavlin::kSchemeTag) + "." + std::string(32, digit) +
           "." + std::string(64, digit);
  };
  auto saved =
      kavlin::saveConfig("https://service.test", token('1'), token('2'));
  ASSERT_TRUE(saved) << saved.error().message();
  auto loaded = kavlin::loadConfig();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->URL, "https://service.test");
  EXPECT_EQ(loaded->Token, token('1'));
  EXPECT_EQ(loaded->DeviceToken, token('2'));

  // Saved again over the first: the replacement works at that depth too.
  ASSERT_TRUE(kavlin::saveConfig("https://service.test", token('3'), ""));
  loaded = kavlin::loadConfig();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Token, token('3'));
  // The environment belongs to the whole process, so a later test would otherwise inherit this
  // path.
  SetEnvironmentVariableW(L"KAVLIN_AGENT_CONFIG", nullptr);
}

}  // namespace
