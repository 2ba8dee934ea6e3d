// Runs each selected test in a child process of this program, so that no
// test sees the process-wide state (the console interrupt) another test
// left behind. A run that names one test (as CTest does) or lists the
// tests runs them here: it is alone in its process already.
#include "test_main.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kavlin_win32_tests {
namespace {

// The list is built on the first call, so static initialisers in other files can add roles
// whatever order the files are initialised in.
std::vector<Role>& roles() {
  static std::vector<Role> all;
  return all;
}

// GoogleTest's filter: patterns with * and ? separated by ':', and after a
// '-' the patterns that exclude.
bool matchesPattern(std::string_view name, std::string_view pattern) {
  if (pattern.empty()) return name.empty();
  // A star tries every remaining suffix of the name, the empty one included: for "A.b" against
  // "A.*", the star is reached with "b" left, fails on "b" and matches at i = 1.
  if (pattern[0] == '*') {
    for (size_t i = 0; i <= name.size(); ++i) {
      if (matchesPattern(name.substr(i), pattern.substr(1))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  if (pattern[0] != '?' && pattern[0] != name[0]) return false;
  return matchesPattern(name.substr(1), pattern.substr(1));
}

bool matchesAny(std::string_view name, std::string_view patterns) {
  while (true) {
    // Without a further ':' the end is npos, and substr then takes all that is left as the last
    // pattern.
    size_t end = patterns.find(':');
    if (matchesPattern(name, patterns.substr(0, end))) return true;
    if (end == std::string_view::npos) return false;
    patterns.remove_prefix(end + 1);
  }
}

bool selected(const std::string& name, std::string_view filter) {
  // For "A.*-A.b" the part before the first dash admits A.b and A.c, and the part after it drops
  // A.b. An empty filter, or one that starts with a dash, admits every name first.
  size_t dash = filter.find('-');
  std::string_view positive = filter.substr(0, dash);
  if (positive.empty()) positive = "*";
  if (!matchesAny(name, positive)) return false;
  return dash == std::string_view::npos ||
         !matchesAny(name, filter.substr(dash + 1));
}

// A child is started with one full test name as its filter; this check makes it run that test
// itself instead of starting children again.
bool namesOneTest(std::string_view filter) {
  return !filter.empty() &&
         filter.find_first_of("*?:-") == std::string_view::npos;
}

std::wstring modulePath() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
  return std::wstring(buf, n);
}

// Runs the program once more for the one test; its exit code.
DWORD runInChild(const std::string& name) {
  // The quotes keep a program path with spaces in one piece. The name is widened char by char,
  // which is right for ASCII only.
  std::wstring cmd = L"\"" + modulePath() + L"\" --gtest_filter=" +
                     std::wstring(name.begin(), name.end());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  // The child can use these handles only if they are inheritable, and its output is to appear
  // where this process writes.
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &si, &pi)) {
    // Any nonzero value counts as a failed test, so a child that could not start is reported too.
    return static_cast<DWORD>(-1);
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = static_cast<DWORD>(-1);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

int runEachInAChild() {
  const std::string filter = GTEST_FLAG_GET(filter);
  const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
  std::vector<std::string> names;
  for (int i = 0; i < all.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *all.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      std::string name =
          std::string(suite.name()) + "." + suite.GetTestInfo(j)->name();
      if (selected(name, filter)) names.push_back(name);
    }
  }
  std::vector<std::string> failed;
  for (const std::string& name : names) {
    // Text still buffered here would otherwise come out after the child's own output when stdout
    // is a file or pipe.
    std::fflush(stdout);
    if (DWORD code = runInChild(name); code != 0) {
      std::printf("[  FAILED  ] %s (its process ended with %lu)\n",
                  name.c_str(), static_cast<unsigned long>(code));
      failed.push_back(name);
    }
  }
  std::printf("%lu tests, each in a process of its own: %lu failed\n",
              static_cast<unsigned long>(names.size()),
              static_cast<unsigned long>(failed.size()));
  for (const std::string& name : failed) {
    std::printf("[  FAILED  ] %s\n", name.c_str());
  }
  // A filter that selects nothing also ends with 1, so a mistyped name does not pass as success.
  return failed.empty() && !names.empty() ? 0 : 1;
}

}  // namespace

bool addRole(Role role) {
  roles().push_back(role);
  return true;
}

}  // namespace kavlin_win32_tests

int main(int argc, char** argv) {
  using kavlin_win32_tests::roles;
  if (argc >= 2) {
    // Roles are looked up before GoogleTest parses the command line, so a role gets its arguments
    // unaltered.
    for (const auto& role : roles()) {
      if (std::string_view(argv[1]) == role.flag) return role.run(argc, argv);
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests) ||
      kavlin_win32_tests::namesOneTest(GTEST_FLAG_GET(filter))) {
    return RUN_ALL_TESTS();
  }
  return kavlin_win32_tests::runEachInAChild();
}
