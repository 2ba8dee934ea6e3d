# The behaviour tests that cannot pass against the Windows program under
# Wine, each with the Wine behaviour that prevents it. One row per test or
# pattern: "Suite.Test|reason". Every test not named here must pass.
set(KAVLIN_WINE_UNSUPPORTED
  "LoginPtyTest.*|Wine gives a program on a Unix terminal its own console emulation: no termios echo modes to watch, and the prompt is not written to the terminal the test reads"
  "HostileText.*Terminal*|Wine gives a program on a Unix terminal its own console emulation, which redraws what the program writes with escape sequences and line ends of its own, so the bytes on the terminal are not the program's"
  "AuthTest.EveryLogoutRemovesLeftoverTemporaries|Wine shows a Windows program a Unix symbolic link as the file it leads to, so the link among the leftover temporaries cannot be told from one, and removing it reaches the file outside"
  "AuthTest.PendingFileThatIsALink*|Wine shows a Windows program a Unix symbolic link as the file it leads to, with no reparse point, so a link in the pending file's place cannot be told from a file"
  "HostileService.EndlessHeadersAreRefusedAtOnce|Wine's WinHTTP reads response headers without the size limit that Windows applies (64 KiB by default), so endless headers are read until the exchange limit"
  "Proxy.EnvironmentProxyIsUsedAndSeesNoCredential|Wine creates a program's sockets in its server process, which stays in the machine's network namespace, so the proxy and service inside the test's namespace cannot be reached"
  "TlsAddressOrigin.ACertificateNamingTheAddressIsAccepted|Wine's check of a server certificate's names (crypt32's SSL policy, Wine 8) does not match an address against the certificate's IP entries, so it refuses every certificate for an address (the Tls suite reaches the service by name under Wine for the same reason)"
  "SaveFaults.*|Wine opens, renames and removes a program's files in its server process, so the traced program shows none of the save's file calls and none can be made to fail"
)
