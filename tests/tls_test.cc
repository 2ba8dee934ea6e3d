// Certificates, checked by the real binary against a TLS service on
// loopback: a self-signed certificate, a name that does not match and a CA
// that is not trusted are refused before any request reaches the service;
// a trusted CA works. The test CA is trusted only inside a mount namespace
// where its bundle is bind-mounted over the system's.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_service.h"
#include "harness.h"
#include "isolation.h"

namespace testing_kavlin {
namespace {

const char* kHost = "service.test";

class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!namespacesAllowed("-m", why)) GTEST_SKIP() << why;
    ASSERT_TRUE(makeCertificates(dir.path(), kHost))
        << readFileOr(dir.file("openssl.log"), "");
  }
  RunResult agents(const FakeService& svc, const std::string& bundle,
                   bool hashed = true) {
    RunOptions o = againstService(svc.origin(), dir);
    std::string hosts;
    if (underWine()) {
      // Wine's check of the certificate's names does not match an address
      // against its IP entries (Windows does), so the Windows program
      // reaches the service by its name, from a hosts file of the test's
      // own.
      hosts = dir.file("hosts");
      writeFile(hosts, "127.0.0.1 localhost " + std::string(kHost) + "\n");
      o.env["KAVLIN_AGENT_URL"] =
          "https://" + std::string(kHost) + ":" + std::to_string(svc.port());
      if (bundle.empty()) o.wrapper = withBundle(kSystemBundle, hosts);
    }
    if (!bundle.empty()) o.wrapper = withBundle(bundle, hosts, hashed);
    return runProgram({"agents"}, o);
  }
  std::unique_ptr<FakeService> serving(const std::string& name) {
    TlsSetup tls;
    tls.certFile = dir.file(name + ".pem");
    tls.keyFile = dir.file(name + ".key");
    auto svc = std::make_unique<FakeService>(tls);
    svc->onReply("GET", "/api/v1/agents",
                 makeReply(200, R"({"agents":[{"id":"a1","name":"n",)"
                                R"("mission_state":"idle"}]})"));
    return svc;
  }
  TempDir dir;
};

TEST_F(Tls, UntrustedOrMisnamedCertificatesSendNothing) {
  struct Case {
    const char* what;
    const char* cert;
    bool testBundle;  // the test CA in place of the system's bundle
  };
  // The untrusted CA comes first: Wine keeps the roots it has once been
  // shown for the life of its server, so the test CA would stay trusted
  // after a run with the test bundle.
  const Case cases[] = {
      {"CA not trusted", "good", false},
      {"self-signed", "self", true},
      {"name does not match", "wrong", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto svc = serving(c.cert);
    RunResult r = agents(*svc, c.testBundle ? dir.file("ca.pem") : "");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "web service unreachable; keep the request identifier and "
              "retry reading\n");
    EXPECT_TRUE(svc->requests().empty());
  }
}

// Trusted through the store's hashed directory, and through its bundle
// where the store keeps no hash links.
TEST_F(Tls, TrustedCertificateWorks) {
  for (bool hashed : {true, false}) {
    SCOPED_TRACE(hashed ? "hashed directory" : "bundle only");
    auto svc = serving("good");
    RunResult r = agents(*svc, dir.file("ca.pem"), hashed);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "a1\tn\tidle\n");
    ASSERT_EQ(svc->requests().size(), 1u);
    EXPECT_EQ(svc->requests()[0].header("authorization"), "Bearer " + kTestKey);
  }
}

// An origin whose host is an IP address is checked against the
// certificate's IP entries: one that names only the host's name is
// refused, one that names the address is accepted.
class TlsAddressOrigin : public Tls {
 protected:
  RunResult agentsAt(const FakeService& svc) {
    RunOptions o = againstService(svc.origin(), dir);
    o.wrapper = withBundle(dir.file("ca.pem"), "");
    return runProgram({"agents"}, o);
  }
};

TEST_F(TlsAddressOrigin, ACertificateNamingOnlyAHostIsRefused) {
  auto svc = serving("named");
  ASSERT_EQ(svc->origin().rfind("https://127.0.0.1:", 0), 0u);
  RunResult r = agentsAt(*svc);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err,
            "web service unreachable; keep the request identifier and "
            "retry reading\n");
  EXPECT_EQ(svc->requests().size(), 0u);
}

TEST_F(TlsAddressOrigin, ACertificateNamingTheAddressIsAccepted) {
  auto svc = serving("good");
  RunResult r = agentsAt(*svc);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "a1\tn\tidle\n");
  EXPECT_EQ(svc->requests().size(), 1u);
}

}  // namespace
}  // namespace testing_kavlin
