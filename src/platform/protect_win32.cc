// The user-only access list of private files: the current user's SID and
// the system tool icacls, started directly (never through a shell) with an
// argument list, judged by its exit status.
// clang-format off
// win32_util.h brings in <windows.h>, which these need first.
#include "platform/win32_util.h"
#include <sddl.h>
// clang-format on

#include <string>
#include <vector>

namespace platform {
namespace {

using win32::Handle;
using win32::narrow;
using win32::widen;

constexpr const char* kNoUser = "cannot protect credential ACL";
constexpr const char* kToolFailed = "cannot restrict credential ACL";
constexpr const char* kSandboxed =
    "cannot keep credentials private in a sandboxed process (restricted "
    "token or app container); run kavlin-agent outside the sandbox";

bool isAbsolute(const std::wstring& p) {
  if (p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) {
    return true;
  }
  return p.size() >= 2 && (p[0] == L'\\' || p[0] == L'/') &&
         (p[1] == L'\\' || p[1] == L'/');
}

bool isFile(const std::wstring& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The tool's full path from the PATH variable. Relative entries are skipped
// so that a planted copy in the working directory is never run, and only
// .exe and .com count: anything else would need a command shell.
std::wstring findOnPath(const std::wstring& name) {
  std::wstring path = widen(envOrEmpty("PATH"));
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find(L';', i);
    if (j == std::wstring::npos) j = path.size();
    std::wstring dir = path.substr(i, j - i);
    i = j + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    if (dir.empty() || !isAbsolute(dir)) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir.push_back(L'\\');
    for (const wchar_t* ext : {L".exe", L".com"}) {
      std::wstring candidate = dir + name + ext;
      if (isFile(candidate)) return candidate;
    }
  }
  return {};
}

// Quotes one argument so that the C runtime's command-line parser gives it
// back unchanged.
std::wstring quoteArg(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return a;
  }
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// The longest the tool may take. Its own work takes well under a second;
// a folder on a share that stopped answering, or a scanner holding the
// file, could keep it for ever.
constexpr DWORD kToolLimitMs = 30'000;

// Runs `program` with `args`, with every standard stream on the null
// device and no other handle inherited; true when it exits with status 0.
// The child has a console of its own, so the user's Ctrl-C never reaches
// it: the interrupt, or the limit above, ends it here and counts as a
// failure. The file it worked on keeps the user-only list it was created
// with, and the store removes it. A save made after the interrupt is part
// of the clean-up that later interrupts leave alone, and only the limit
// ends its tool.
bool runQuietly(const std::wstring& program,
                const std::vector<std::wstring>& args) {
  std::wstring cmd = quoteArg(program);
  for (const auto& a : args) cmd += L" " + quoteArg(a);

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                         OPEN_EXISTING, 0, nullptr));
  if (!nul.valid()) return false;

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrBuf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return false;
  HANDLE inherit[] = {nul.get()};
  bool ok =
      UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                inherit, sizeof inherit, nullptr, nullptr) != 0;
  PROCESS_INFORMATION pi{};
  if (ok) {
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul.get();
    si.StartupInfo.hStdOutput = nul.get();
    si.StartupInfo.hStdError = nul.get();
    si.lpAttributeList = attrs;
    ok = CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, nullptr, &si.StartupInfo, &pi) != 0;
  }
  DeleteProcThreadAttributeList(attrs);
  if (!ok) return false;
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  HANDLE events[] = {process.get(), win32::interruptEvent()};
  DWORD count = events[1] && !win32::interrupted() ? 2 : 1;
  if (WaitForMultipleObjects(count, events, FALSE, kToolLimitMs) !=
      WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 1);
    // Ending is quick once asked; the save fails either way.
    WaitForSingleObject(process.get(), 1000);
    return false;
  }
  DWORD status = 1;
  if (!GetExitCodeProcess(process.get(), &status)) return false;
  return status == 0;
}

}  // namespace

namespace win32 {

std::wstring currentUserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buf(size);
  if (!GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) {
    return {};
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buf.data());
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text) || text == nullptr) {
    return {};
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

PrivateSecurity::PrivateSecurity() {
  std::wstring sid = currentUserSid();
  if (sid.empty()) return;
  // "P": protected, so no entry of the parent's list flows in; one entry
  // granting the user full access.
  std::wstring sddl = L"D:P(A;;FA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    attrs_.lpSecurityDescriptor = sd;
  }
}

PrivateSecurity::~PrivateSecurity() {
  if (attrs_.lpSecurityDescriptor) LocalFree(attrs_.lpSecurityDescriptor);
}

bool isSandboxed(HANDLE token) {
  if (IsTokenRestricted(token)) return true;
  DWORD appContainer = 0;
  DWORD size = 0;
  return GetTokenInformation(token, TokenIsAppContainer, &appContainer,
                             sizeof appContainer, &size) &&
         appContainer != 0;
}

}  // namespace win32

namespace {

// A restricted token passes an access check only if its restricting SIDs
// are admitted as well as the user; an app container only if its package
// SID or a capability is. A user-only list therefore locks such a process
// out of the very file it has just written. Granting those SIDs is no way
// out: restricting SIDs are commonly broad groups (Everyone, Users, the
// logon session), whose entry would open the credential to every process
// of every user in them, and the user-only list is the file's whole point.
// So the save stops before it touches anything, with a message that says
// why. The key can still be given through KAVLIN_AGENT_API_KEY.
// The token that access checks see: the thread's while it impersonates,
// else the process's.
bool callerIsSandboxed() {
  HANDLE raw = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return false;
  }
  Handle token(raw);
  return win32::isSandboxed(token.get());
}

}  // namespace

Result<void> restrictToOwner(const std::string& path) {
  std::wstring sid = win32::currentUserSid();
  if (sid.empty()) return Error(kNoUser);
  if (callerIsSandboxed()) return Error(kSandboxed);
  // (OI)(CI): files and directories created inside inherit the entry.
  std::wstring grant =
      L"*" + sid + (isDirectoryFollow(path) ? L":(OI)(CI)F" : L":F");
  std::wstring tool = findOnPath(L"icacls");
  if (tool.empty()) return Error(kToolFailed);
  // A path too long for the ordinary spelling reaches the tool in the
  // extended-length one; others in the spelling the user knows.
  std::wstring target = widen(path);
  if (target.size() >= MAX_PATH) target = win32::widePath(path);
  if (!runQuietly(tool, {target, L"/inheritance:r", L"/grant:r", grant})) {
    return Error(kToolFailed);
  }
  return {};
}

}  // namespace platform
