// Standard streams as Windows programs meet them: the pipes of MSYS and
// Cygwin terminals, and the hidden prompt on a console of its own, each in
// a child process (tests/win32/console_probe.cc and the program itself).

// Pseudo consoles are declared for Windows 10 1809 and later.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000006
#endif
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "platform/platform.h"
#include "win32_test_support.h"

namespace {

using platform::win32::Handle;
using platform::win32::narrow;
using platform::win32::widen;

// A path from the build, in the Windows program's spelling: under Wine the
// build's Linux paths are on drive Z:.
std::wstring buildPath(const char* path) {
  std::wstring w = widen(path);
  if (!w.empty() && w[0] == L'/') {
    for (wchar_t& c : w) c = c == L'/' ? L'\\' : c;
    w = L"Z:" + w;
  }
  return w;
}

std::wstring quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

// Both ends of a named pipe: the server end stays with the test, the
// client end is inheritable, for the child's stdin (`childReads`) or
// stdout.
struct NamedPipe {
  Handle server;
  Handle client;
};

NamedPipe namedPipe(const std::wstring& name, bool childReads) {
  NamedPipe p;
  std::wstring full = L"\\\\.\\pipe\\" + name;
  p.server.reset();
  p.server = Handle(CreateNamedPipeW(
      full.c_str(), childReads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND,
      PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  p.client = Handle(CreateFileW(full.c_str(),
                                childReads ? GENERIC_READ : GENERIC_WRITE, 0,
                                &inherit, OPEN_EXISTING, 0, nullptr));
  return p;
}

struct Child {
  DWORD exitCode = 999;
  std::string err;  // what it wrote on stderr
};

// Runs `cmd` with the given stdin and stdout and an anonymous pipe for
// stderr; `feed` is written to `feedTo` (the server end of its stdin) and
// that end closed.
Child run(std::wstring cmd, HANDLE in, HANDLE out, HANDLE feedTo = nullptr,
          const std::string& feed = "") {
  Child c;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&errRead, &errWrite, &inherit, 1 << 16)) return c;
  Handle errR(errRead), errW(errWrite);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return c;
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  errW.reset();
  if (feedTo) {
    ConnectNamedPipe(feedTo, nullptr);
    DWORD n = 0;
    WriteFile(feedTo, feed.data(), static_cast<DWORD>(feed.size()), &n,
              nullptr);
    FlushFileBuffers(feedTo);
    DisconnectNamedPipe(feedTo);
  }
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(errRead, buf, sizeof buf, &got, nullptr) && got > 0) {
    c.err.append(buf, got);
  }
  if (WaitForSingleObject(process.get(), 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.get(), &c.exitCode);
  }
  return c;
}

std::wstring uniqueHex() {
  char buf[17];
  snprintf(buf, sizeof buf, "%08lx%08lx", GetCurrentProcessId(),
           GetTickCount());
  return widen(buf);
}

// ---- MSYS and Cygwin terminals ---------------------------------------------

TEST(TerminalPipe, StreamsOnAnMsysTerminalsPipesAreATerminal) {
  struct Case {
    std::wstring in, out;
    const char* report;
  };
  const std::wstring id = uniqueHex();
  const Case cases[] = {
      {L"msys-" + id + L"-pty0-from-master", L"msys-" + id + L"-pty0-to-master",
       "stdout-terminal=1 stdin-shows-typing=1"},
      {L"cygwin-" + id + L"-pty2-from-master",
       L"cygwin-" + id + L"-pty2-to-master",
       "stdout-terminal=1 stdin-shows-typing=1"},
      {L"kavlin-in-" + id, L"kavlin-out-" + id,
       "stdout-terminal=0 stdin-shows-typing=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.out));
    NamedPipe in = namedPipe(c.in, true);
    NamedPipe out = namedPipe(c.out, false);
    ASSERT_TRUE(in.client.valid() && out.client.valid());
    Child child = run(quoted(buildPath(KAVLIN_CONSOLE_PROBE)) + L" streams",
                      in.client.get(), out.client.get());
    EXPECT_EQ(child.exitCode, 0u);
    EXPECT_EQ(child.err, c.report);
  }
}

// On such a terminal the typed key shows: login says so before it reads,
// and the rest of the exchange is as on any pipe.
TEST(TerminalPipe, LoginWarnsThatTheKeyWillBeVisible) {
  win32test::TempTree tmp;
  SetEnvironmentVariableW(L"KAVLIN_AGENT_CONFIG",
                          widen(tmp.file("config.json")).c_str());
  SetEnvironmentVariableW(L"KAVLIN_AGENT_URL", L"http://127.0.0.1:9");
  SetEnvironmentVariableW(L"KAVLIN_AGENT_API_KEY", nullptr);
  const std::wstring id = uniqueHex();
  auto login = [&](const std::wstring& pipeName) {
    NamedPipe in = namedPipe(pipeName, true);
    Handle nul(CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr));
    SetHandleInformation(nul.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return run(quoted(buildPath(KAVLIN_PROGRAM)) + L" login", in.client.get(),
               nul.get(), in.server.get(), "not a key\n");
  };
  Child msys = login(L"msys-" + id + L"-pty0-from-master");
  Child plain = login(L"kavlin-plain-" + id);
  EXPECT_EQ(plain.exitCode, 2u);
  EXPECT_EQ(plain.err,
            "Client access credential (hidden): invalid credential format\n");
  EXPECT_EQ(msys.exitCode, 2u);
  EXPECT_EQ(msys.err,
            "This terminal shows the key as it is typed; set "
            "KAVLIN_AGENT_API_KEY instead to keep it hidden.\n" +
                plain.err);
}

// ---- The hidden prompt ------------------------------------------------------

// Runs `cmd` on a console of its own (a pseudo console, whose output is
// read and dropped); its exit code, or 999.
DWORD runOnOwnConsole(std::wstring cmd) {
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr,
         outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, nullptr, 0)) return 999;
  Handle inR(inRead), inW(inWrite);
  if (!CreatePipe(&outRead, &outWrite, nullptr, 1 << 16)) return 999;
  Handle outR(outRead), outW(outWrite);
  HPCON console = nullptr;
  if (FAILED(CreatePseudoConsole({80, 25}, inRead, outWrite, 0, &console))) {
    return 999;
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> buf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf.data());
  InitializeProcThreadAttributeList(attrs, 1, 0, &size);
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE,
                            console, sizeof console, nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  DWORD code = 999;
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE,
                     EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                     &si.StartupInfo, &pi)) {
    Handle process(pi.hProcess), thread(pi.hThread);
    if (WaitForSingleObject(process.get(), 60000) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process.get(), &code);
    }
  }
  DeleteProcThreadAttributeList(attrs);
  ClosePseudoConsole(console);
  return code;
}

std::string unitsHex(const std::wstring& w) {
  std::string out;
  char buf[5];
  for (wchar_t u : w) {
    snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(u));
    out += buf;
  }
  return out;
}

TEST(HiddenPrompt, ReadsOneLineAndLeavesNothingBehind) {
  const std::wstring key300(300, L'k');
  const std::wstring nonAscii = L"cl\u00e9-\u043a\u043b\u044e\u0447-\U0001F600";
  struct Case {
    const char* name;
    std::wstring keys;
    std::string report;
  };
  auto ok = [](const std::wstring& line) {
    return "ok=1 line=" + kavlin::hexLower(narrow(line)) +
           " left=0 mode-kept=1";
  };
  const Case cases[] = {
      {"300 characters", key300 + L"\r", ok(key300)},
      {"non-ASCII", nonAscii + L"\r", ok(nonAscii)},
      {"Ctrl+Z then Enter", L"\x1a\r", "ok=0 line= left=0 mode-kept=1"},
      {"text then Ctrl+Z", L"ab\x1a\r", ok(L"ab")},
      {"paste of three lines", L"first\rsecond\rthird\r", ok(L"first")},
  };
  win32test::TempTree tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string result = tmp.file("result.txt");
    DeleteFileW(widen(result).c_str());
    ASSERT_EQ(
        runOnOwnConsole(quoted(buildPath(KAVLIN_CONSOLE_PROBE)) + L" hidden " +
                        quoted(widen(result)) + L" " + widen(unitsHex(c.keys))),
        0u);
    auto report = platform::readFile(result);
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, c.report);
  }
}

}  // namespace
