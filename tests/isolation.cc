/*
 * Builds shell commands that prepare a test's own trust store and run a program inside it.
 * Certificates are made first; withBundle then copies a bundle into a directory and returns the
 * command prefix that mounts it over the system's. The mounts happen only when that prefix runs,
 * in its new mount namespace, so the source files must still exist then.
 */
#include "isolation.h"

#include <cstdlib>

#include "harness.h"

namespace testing_kavlin {
namespace {

bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

}  // namespace

bool namespacesAllowed(const std::string& flags, std::string& why) {
  if (!exists("/usr/bin/unshare")) {
    why = "unshare(1) is not installed";
    return false;
  }
  // Tries a real mount, since making a namespace may be allowed where mounting isn't. The flags
  // stay unquoted so that "-n -m" splits into two.
  if (!run("/usr/bin/unshare " + flags +
           " -- /bin/sh -c 'mount -t tmpfs none /mnt' >/dev/null 2>&1")) {
    why = "this process may not make namespaces (unshare " + flags +
          ") or mount in them; run as root outside a restricted container";
    return false;
  }
  return true;
}

bool makeCertificates(const std::string& dir, const std::string& host) {
  const std::string names = "subjectAltName=IP:127.0.0.1,DNS:" + host;
  writeFile(dir + "/good.ext", names + "\n");
  writeFile(dir + "/wrong.ext", "subjectAltName=DNS:wrong.example\n");
  writeFile(dir + "/named.ext", "subjectAltName=DNS:" + host + "\n");
  // The script stops at the first failing openssl call, and its output goes to openssl.log in the
  // same directory.
  writeFile(
      dir + "/make.sh",
      "set -e\n"
      "cd \"$(dirname \"$0\")\"\n"
      "exec >openssl.log 2>&1\n"
      "ec='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2'\n"
      "openssl req -x509 $ec -keyout ca.key -out ca.pem -subj '/CN=Test CA' "
      "-addext basicConstraints=critical,CA:TRUE "
      "-addext keyUsage=critical,keyCertSign,cRLSign\n"
      "for n in good wrong named; do\n"
      "  openssl req $ec -keyout $n.key -out $n.csr -subj /CN=$n\n"
      "  openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key "
      "-CAcreateserial -days 2 -extfile $n.ext -out $n.pem\n"
      "done\n"
      "openssl req -x509 $ec -keyout self.key -out self.pem -subj /CN=self "
      "-addext \"$(cat good.ext)\"\n");
  return run("/bin/sh '" + dir + "/make.sh'");
}

// Removing the directory first keeps hash links of an earlier bundle from staying trusted.
bool makeTrustDirectory(const std::string& bundle, const std::string& dir,
                        bool hashed) {
  return run("rm -rf '" + dir + "' && mkdir -p '" + dir + "' && cp '" + bundle +
             "' '" + dir + "/ca-certificates.crt'" +
             (hashed ? " && openssl rehash '" + dir + "' >/dev/null 2>&1"
                     : std::string()));
}

std::vector<std::string> withBundle(const std::string& bundle,
                                    const std::string& hosts, bool hashed) {
  std::string mounts =
      std::string("mount --bind '") + bundle + "' " + kSystemBundle;
  if (bundle != kSystemBundle) {
    // Separate suffixes let both kinds of store exist for one bundle.
    const std::string dir = bundle + (hashed ? ".certs" : ".bundle-only");
    makeTrustDirectory(bundle, dir, hashed);
    mounts = "mount --bind '" + dir + "' " + kSystemCertDir;
  }
  if (!hosts.empty()) mounts += " && mount --bind '" + hosts + "' /etc/hosts";
  // The first word appended after this list becomes $0 and the rest "$@", so exec runs the program
  // with its arguments unchanged.
  return {"/usr/bin/unshare", "-m", "--",
          "/bin/sh",          "-c", mounts + " && exec \"$0\" \"$@\""};
}

}  // namespace testing_kavlin
