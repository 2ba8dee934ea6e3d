// The WinHTTP functions the transport calls, reached through one table
// rather than by name. How the table is filled (the import table today) is
// this file's business alone; the transport only calls through it, and a
// test may stand between the two to record or hold what the transport does.
#pragma once

// clang-format off
#include "platform/win32_util.h"
#include <winhttp.h>
// clang-format on

namespace platform::winhttp {

struct Calls {
  decltype(&::WinHttpOpen) open;
  decltype(&::WinHttpConnect) connect;
  decltype(&::WinHttpOpenRequest) openRequest;
  decltype(&::WinHttpCloseHandle) closeHandle;
  decltype(&::WinHttpSetOption) setOption;
  decltype(&::WinHttpSetTimeouts) setTimeouts;
  decltype(&::WinHttpSetStatusCallback) setStatusCallback;
  decltype(&::WinHttpAddRequestHeaders) addRequestHeaders;
  decltype(&::WinHttpSetCredentials) setCredentials;
  decltype(&::WinHttpQueryAuthSchemes) queryAuthSchemes;
  decltype(&::WinHttpSendRequest) sendRequest;
  decltype(&::WinHttpReceiveResponse) receiveResponse;
  decltype(&::WinHttpQueryHeaders) queryHeaders;
  decltype(&::WinHttpQueryDataAvailable) queryDataAvailable;
  decltype(&::WinHttpReadData) readData;
  decltype(&::WinHttpGetIEProxyConfigForCurrentUser) getIEProxyConfig;
  decltype(&::WinHttpGetProxyForUrl) getProxyForUrl;
};

// The table in use. Tests replace entries (and put them back) while no
// exchange is running.
Calls& calls();

// The system's own functions.
const Calls& systemCalls();

// Points in the transport's life that tests watch or hold. Each is called
// when set; none is set in the program.
struct Hooks {
  // On the pool thread, just before a body step takes its turn to call
  // WinHTTP.
  void (*beforeBodyStep)() = nullptr;
  // When the exchange's copy of a request body is freed, with its address.
  void (*bodyReleased)(const void* data) = nullptr;
};
Hooks& hooks();

}  // namespace platform::winhttp
