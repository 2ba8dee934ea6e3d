#!/bin/sh
# CI: the release files and the Debian packages.
#  1. Builds the release twice from this commit, in two different build
#     directories (scripts/release.sh), and requires byte-identical files;
#     on a difference it shows the first differing member (diffoscope) or,
#     without diffoscope, the first differing byte. Both builds sign the
#     Windows files with one throwaway self-signed code-signing
#     certificate, made here, without a time stamp.
#  1b. The Windows files: the signatures of the .exe in the ZIP, the .exe
#     in the MSI and the MSI verified against that certificate; the
#     manifests (scripts/check-manifests.py); the MSI installed, upgraded
#     and removed under Wine (scripts/windows-install-test.sh), which also
#     runs the signed .exe.
#  2. lintian on both packages: no error; the warnings left are printed.
#  3. Installs both packages with apt-get, as a user would; runs
#     kavlin-agent --version, man -w kavlin-agent, the installed bash
#     completion through bash-completion's loader, and a whole job against
#     the installed kavlin-devserver; removes both packages (on every path,
#     failure included) and checks that nothing of theirs is left under /usr.
# Needs root (or sudo) for apt-get. Prints the time of each step.
set -eu
cd "$(dirname "$0")/.."
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
start=$(date +%s)
step() { echo "== $* ($(($(date +%s) - start)) s)"; }

# ---- 1. Two builds, compared ------------------------------------------------
# The certificate is valid from 2000, so that it covers the signing time
# (the commit's). Its password is random and lives only in a file.
signdir=$(mktemp -d "${TMPDIR:-/tmp}/kavlin-sign.XXXXXX")
trap 'rm -rf "$signdir"' EXIT
trap 'exit 130' INT TERM
(
  umask 077
  openssl rand -hex 24 >"$signdir/password"
  faketime '2000-01-01 00:00:00' openssl req -x509 -newkey rsa:2048 -nodes \
    -keyout "$signdir/key.pem" -out "$signdir/cert.pem" -days 36500 \
    -subj "/CN=kavlin-agent test signing" \
    -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=codeSigning" 2>/dev/null
  openssl pkcs12 -export -inkey "$signdir/key.pem" -in "$signdir/cert.pem" \
    -passout "file:$signdir/password" -out "$signdir/sign.p12"
)
export KAVLIN_SIGN_PKCS12="$signdir/sign.p12" KAVLIN_SIGN_PASSWORD_FILE="$signdir/password"
export KAVLIN_SIGN_TIMESTAMP_URL=
# A certificate that cannot be read stops the release before it builds.
if KAVLIN_SIGN_PKCS12="$signdir/missing.p12" scripts/release.sh >"$signdir/refused.log" 2>&1 ||
  ! grep -q "KAVLIN_SIGN_PKCS12: cannot read" "$signdir/refused.log"; then
  cat "$signdir/refused.log" >&2
  echo "release.sh did not refuse an unreadable certificate" >&2
  exit 1
fi
# With ccache, the second build reuses the first one's objects, so the check
# covers what follows compiling (linking, stripping, archives, packages);
# PACKAGE_CHECK_FRESH=1 compiles the second build without the cache, so that
# the compiler's output is compared too (a whole second compile: slower).
for run in a b; do
  step "release build $run"
  mkdir -p build-repro-$run
  log=build-repro-$run/release.log
  if [ "$run" = b ] && [ "${PACKAGE_CHECK_FRESH:-0}" = 1 ]; then
    export CCACHE_DISABLE=1
  fi
  RELEASE_BUILD_DIR=build-repro-$run RELEASE_WIN_BUILD_DIR=build-repro-$run-win \
    RELEASE_DIST_DIR=build-repro-$run-dist scripts/release.sh >$log 2>&1 ||
    { cat $log >&2; echo "release build $run failed" >&2; exit 1; }
done
a=build-repro-a-dist b=build-repro-b-dist
step "comparing"
files() { (cd "$1" && find . -type f | sed 's|^\./||' | sort); }
[ "$(files $a)" = "$(files $b)" ] || { echo "the two builds made different files" >&2; exit 1; }
different=0
for f in $(files $a); do
  if ! cmp -s "$a/$f" "$b/$f"; then
    different=1
    echo "NOT REPRODUCIBLE: $f" >&2
    if command -v diffoscope >/dev/null 2>&1; then
      diffoscope --text - --max-report-size 20000 "$a/$f" "$b/$f" | head -n 60 >&2 || true
    else
      cmp "$a/$f" "$b/$f" >&2 || true
    fi
  fi
done
[ "$different" = 0 ] || exit 1
echo "both builds gave the same bytes:"
cat "$a/SHA256SUMS"
ls -lR "$a"
if grep -q -F "$(cat "$signdir/password")" build-repro-a/release.log build-repro-b/release.log; then
  echo "the signing password is in a release log" >&2
  exit 1
fi

# ---- 1b. The Windows files ------------------------------------------------------
step "Windows files"
version=$(sed -n 's/^project(kavlin-agent VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
win=kavlin-agent-$version-windows-x64
mkdir -p "$signdir/zip" "$signdir/msi"
unzip -q -d "$signdir/zip" "$a/$win.zip"
(cd "$signdir/msi" && msiextract "$OLDPWD/$a/$win.msi" >/dev/null)
cmp "$signdir/zip/$win/kavlin-agent.exe" "$signdir/msi/Programs/kavlin-agent/kavlin-agent.exe" ||
  { echo "the ZIP and the MSI hold different programs" >&2; exit 1; }
for f in "$signdir/zip/$win/kavlin-agent.exe" \
  "$signdir/msi/Programs/kavlin-agent/kavlin-agent.exe" "$a/$win.msi"; do
  osslsigncode verify -in "$f" -CAfile "$signdir/cert.pem" >"$signdir/verify.log" 2>&1 ||
    { cat "$signdir/verify.log" >&2; echo "signature of $f does not verify" >&2; exit 1; }
  echo "osslsigncode verify ${f#"$signdir/"}:"
  grep -E "Subject:|Signing time:|Message digest algorithm|Signature verification|Succeeded" \
    "$signdir/verify.log" | sort -u | sed 's/^[[:space:]]*/  /'
done
scripts/check-manifests.py "$a" "$version"
scripts/windows-install-test.sh "$a/$win.msi"

# ---- 2. lintian ---------------------------------------------------------------
step "lintian"
agent_deb=$(ls "$a"/kavlin-agent_*_amd64.deb)
server_deb=$(ls "$a"/kavlin-devserver_*_amd64.deb)
lintian --fail-on error --display-level '>=warning' "$agent_deb" "$server_deb" ||
  { echo "lintian reports an error" >&2; exit 1; }
echo "lintian: no error"

# ---- 3. Install, use, remove ------------------------------------------------------
step "install test"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kavlin-pkg.XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  $SUDO apt-get remove --purge -y -qq kavlin-agent kavlin-devserver >/dev/null 2>&1 || true
  rm -rf "$tmp" "$signdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The packages' own list of files, to look for leftovers after removal.
dpkg-deb -c "$agent_deb" >"$tmp/files"
dpkg-deb -c "$server_deb" >>"$tmp/files"
$SUDO apt-get install -y -qq "./$agent_deb" "./$server_deb" >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log" >&2; echo "apt-get install failed" >&2; exit 1; }

[ "$(command -v kavlin-agent)" = /usr/bin/kavlin-agent ] || { echo "kavlin-agent is not /usr/bin/kavlin-agent" >&2; exit 1; }
got=$(kavlin-agent --version)
[ "$got" = "$version" ] || { echo "kavlin-agent --version: '$got', expected '$version'" >&2; exit 1; }
page=$(man -w kavlin-agent)
[ "$page" = /usr/share/man/man1/kavlin-agent.1.gz ] || { echo "man -w kavlin-agent: '$page'" >&2; exit 1; }
man kavlin-agent 2>/dev/null | grep -q "EXIT STATUS" || { echo "man kavlin-agent does not render" >&2; exit 1; }
# bash-completion finds the installed completion by the command's name.
binding=$(bash -c '. /usr/share/bash-completion/bash_completion; __load_completion kavlin-agent; complete -p kavlin-agent')
[ "$binding" = "complete -F _kavlin_agent kavlin-agent" ] || { echo "bash-completion loads: '$binding'" >&2; exit 1; }
echo "installed: kavlin-agent $got, $page, bash completion"

# A whole job with the installed programs, in a private home.
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache"
unset KAVLIN_AGENT_URL KAVLIN_AGENT_API_KEY KAVLIN_AGENT_CONFIG
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
. scripts/devserver-start.sh
start_devserver kavlin-devserver "$tmp"
printf '%s\n' "$key" | kavlin-agent login --url "$origin" 2>/dev/null
kavlin-agent agents --json | grep -q '"id":"research-scout"' || { echo "agents: no research-scout" >&2; exit 1; }
kavlin-agent run-now --agent research-scout --message "Summarise the release notes" \
  --follow --jsonl >"$tmp/run.jsonl"
grep -q '"type":"reply"' "$tmp/run.jsonl" || { cat "$tmp/run.jsonl" >&2; echo "run-now: no reply" >&2; exit 1; }
kavlin-agent auth logout >/dev/null 2>&1
echo "a whole job ran against the installed kavlin-devserver"
kill -TERM "$server"
wait "$server" || true
server=

$SUDO apt-get remove --purge -y -qq kavlin-agent kavlin-devserver >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log" >&2; echo "apt-get remove failed" >&2; exit 1; }
left=
for f in $(sed -n 's|^-.* \./\(usr/.*[^/]\)$|\1|p' "$tmp/files"); do
  [ -e "/$f" ] && left="$left /$f"
done
for d in /usr/share/doc/kavlin-agent /usr/share/doc/kavlin-devserver; do
  [ -e "$d" ] && left="$left $d"
done
[ -z "$left" ] || { echo "left under /usr after removal:$left" >&2; exit 1; }
echo "removed: nothing of either package is left under /usr"
step "done"
