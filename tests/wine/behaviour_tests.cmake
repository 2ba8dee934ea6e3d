# The behaviour tests that run once more against the Windows program under
# Wine (label "wine"), named by suite: each suite here starts the program
# under test and checks what it does. A new suite runs under Wine once it is
# named here; unsupported.cmake names the tests among these that Wine cannot
# support, each with the reason.
set(KAVLIN_WINE_BEHAVIOUR_TESTS
  AgentCommands.*
  AuthTest.*
  CLI.*
  ExchangeLimit.*
  FollowCli.*
  HostileService.*
  HostileText.*
  IntegrateTest.*
  InternationalHost.*
  IPv6Origin.*
  JSONMemory.*
  LoginTest.*
  LoginPtyTest.*
  Oracle.*
  Proxy.*
  ProxyAuth.*
  SaveFaults.*
  SilenceLimit.*
  Tls.*
  WindowsMatchesLinux.*)
