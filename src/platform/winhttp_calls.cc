/*
 * Keeps the WinHTTP function tables and test hooks as function-local statics, built on first use.
 * The table handed out by calls() is a writable copy, so replacing an entry there leaves
 * systemCalls() intact to restore from.
 */
#include "platform/winhttp_calls.h"

namespace platform::winhttp {

const Calls& systemCalls() {
  // Entries are matched to the members of Calls by position, so both lists must keep the same
  // order.
  static const Calls table{
      ::WinHttpOpen,
      ::WinHttpConnect,
      ::WinHttpOpenRequest,
      ::WinHttpCloseHandle,
      ::WinHttpSetOption,
      ::WinHttpSetTimeouts,
      ::WinHttpSetStatusCallback,
      ::WinHttpAddRequestHeaders,
      ::WinHttpSetCredentials,
      ::WinHttpQueryAuthSchemes,
      ::WinHttpSendRequest,
      ::WinHttpReceiveResponse,
      ::WinHttpQueryHeaders,
      ::WinHttpQueryDataAvailable,
      ::WinHttpReadData,
      ::WinHttpGetIEProxyConfigForCurrentUser,
      ::WinHttpGetProxyForUrl,
  };
  return table;
}

Calls& calls() {
  static Calls table = systemCalls();
  return table;
}

Hooks& hooks() {
  static Hooks h;
  return h;
}

}  // namespace platform::winhttp
