// A sandboxed caller (a restricted token) is refused before any private
// file is touched: the user-only access list would lock it out.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "win32_test_support.h"

namespace {

using platform::win32::Handle;
using platform::win32::widen;

bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The process's token restricted to the Everyone SID, for impersonation.
Handle restrictedToken() {
  HANDLE process = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &process)) {
    return Handle();
  }
  Handle own(process);
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0,
                                0, &everyone)) {
    return Handle();
  }
  SID_AND_ATTRIBUTES restrict {everyone, 0};
  HANDLE restricted = nullptr;
  BOOL made = CreateRestrictedToken(own.get(), 0, 0, nullptr, 0, nullptr,
                                    1, & restrict, &restricted);
  FreeSid(everyone);
  if (!made) return Handle();
  Handle primary(restricted);
  HANDLE impersonation = nullptr;
  if (!DuplicateToken(primary.get(), SecurityImpersonation, &impersonation)) {
    return Handle();
  }
  return Handle(impersonation);
}

TEST(Sandbox, ARestrictedCallerIsRefusedBeforeAnythingIsTouched) {
  HANDLE raw = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw));
  Handle process(raw);
  EXPECT_FALSE(platform::win32::isSandboxed(process.get()));

  Handle restricted = restrictedToken();
  ASSERT_TRUE(restricted.valid()) << GetLastError();
  // Wine makes the token but reports it as unrestricted, so there the
  // refusal cannot be shown.
  if (underWine()) {
    GTEST_SKIP() << "Wine reports a restricted token as unrestricted";
  }
  ASSERT_TRUE(platform::win32::isSandboxed(restricted.get()));

  win32test::TempTree tmp;
  const std::string record = tmp.file("icacls.txt");
  SetEnvironmentVariableW(L"PATH", win32test::moduleDir().c_str());
  SetEnvironmentVariableW(L"KAVLIN_ICACLS_RECORD", widen(record).c_str());
  SetEnvironmentVariableW(L"KAVLIN_ICACLS_STATUS", nullptr);

  ASSERT_TRUE(SetThreadToken(nullptr, restricted.get()));
  auto r = platform::restrictToOwner(tmp.path());
  RevertToSelf();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "cannot keep credentials private in a sandboxed process "
            "(restricted token or app container); run kavlin-agent outside "
            "the sandbox");
  // The tool never ran.
  EXPECT_EQ(GetFileAttributesW(widen(record).c_str()), INVALID_FILE_ATTRIBUTES);

  // Back to the process's own token, the same call goes through.
  auto ok = platform::restrictToOwner(tmp.path());
  EXPECT_TRUE(ok) << ok.error().message();
}

}  // namespace
