// What the network probes share: a certificate authority and server
// certificates made with openssl at test time, and the program run inside
// a mount namespace of its own where a directory trusting a test CA (and a
// hosts file) are bind-mounted over the system's. The machine's own trust store
// and hosts file are never touched.
#pragma once

#include <string>
#include <vector>

namespace testing_kavlin {

inline constexpr const char* kSystemBundle =
    "/etc/ssl/certs/ca-certificates.crt";
// The system's store as a directory: the bundle and, for each certificate,
// a link named for its subject's hash, which is where the native program
// looks certificates up.
inline constexpr const char* kSystemCertDir = "/etc/ssl/certs";

// Makes `dir` a store like kSystemCertDir that trusts only the one
// certificate in `bundle`: the bundle file and, when `hashed`, its hash
// link made by `openssl rehash`. False when that failed.
bool makeTrustDirectory(const std::string& bundle, const std::string& dir,
                        bool hashed = true);

// True when this process may make the namespaces named by unshare(1)'s
// `flags` ("-m", "-n -m") and mount in them; the reason in `why` otherwise.
bool namespacesAllowed(const std::string& flags, std::string& why);

// Files under `dir`: ca.pem (a test CA), good.pem/good.key (signed by the
// CA for 127.0.0.1 and `host`), wrong.pem/wrong.key (signed by the CA for
// wrong.example only), self.pem/self.key (self-signed for 127.0.0.1 and
// `host`). False when openssl failed.
bool makeCertificates(const std::string& dir, const std::string& host);

// A wrapper (RunOptions::wrapper) that runs the program in a new mount
// namespace with a store trusting `bundle` (a bundle of one certificate,
// see makeTrustDirectory; kSystemBundle leaves the system's) in place of
// the system's and, when `hosts` is given, that file in place of the
// system's hosts file. Without `hashed`, the store is the bundle file alone.
std::vector<std::string> withBundle(const std::string& bundle,
                                    const std::string& hosts = "",
                                    bool hashed = true);

}  // namespace testing_kavlin
