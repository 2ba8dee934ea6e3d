#!/bin/sh
# The Windows package, installed as a user would, under Wine:
#
#   scripts/windows-install-test.sh dist/kavlin-agent-VERSION-windows-x64.msi
#
# In a Wine prefix of its own (removed on every path, failure included):
# seeds the user's PATH with another entry; installs the package with /qn;
# checks the files in %LocalAppData%\Programs\kavlin-agent\, that PATH holds
# that folder once and keeps the other entry, that a new `cmd /c
# kavlin-agent --version` finds the program through PATH, and the program's
# version resource and manifest; installs the same package again (still one
# entry); builds the package again one version higher, with a program that
# differs in its bytes, and installs it over the first (one entry, the new
# program, the old version gone); refuses the older package over it; then
# removes it: the files and the entry are gone, the other entry is kept.
set -eu
cd "$(dirname "$0")/.."
[ $# = 1 ] || { echo "usage: $0 PACKAGE.msi" >&2; exit 2; }
msi=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
. scripts/wine.sh
[ -n "$WINE" ] || { echo "windows-install-test: Wine is not installed" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kavlin-msi.XXXXXX")
export WINEPREFIX="$tmp/prefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  # Ends only the server of this prefix, and the programs it serves.
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say() { printf 'install test: %s\n' "$*"; }
# On a failure, the end of the last msiexec log shows what it did.
fail() {
  printf 'install test FAILED: %s\n' "$*" >&2
  [ -z "${log:-}" ] || tr -d '\0\r' <"$tmp/$log" 2>/dev/null | tail -n 25 >&2 || true
  exit 1
}
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
# The user's PATH as stored in HKCU\Environment, one entry a line.
user_path() {
  "$WINE" reg query 'HKCU\Environment' /v PATH 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *PATH *REG_[A-Z_]* *//p' | tr ';' '\n' | sed '/^$/d'
}
# How often the install folder is on the user's PATH (with or without its
# final backslash).
entries() {
  user_path | sed 's/\\$//' | grep -ci -x -F "$windir" || true
}
log=
msiexec() {
  log=$1
  shift
  set +e
  "$WINE" msiexec "$@" /qn /l*v "$(winpath "$tmp/$log")" </dev/null >/dev/null 2>&1
  rc=$?
  set -e
}

version=$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^ProductVersion\t//p')
[ -n "$version" ] || fail "no ProductVersion in $msi"
"$WINE" wineboot -i </dev/null >/dev/null 2>&1
"$WINESERVER" -w
other='C:\seeded\tools'
"$WINE" reg add 'HKCU\Environment' /v PATH /t REG_EXPAND_SZ /d "$other" /f \
  </dev/null >/dev/null 2>&1
[ "$(user_path)" = "$other" ] || fail "PATH not seeded: $(user_path)"
say "Wine prefix ready, user PATH seeded with $other"

msiexec install.log /i "$(winpath "$msi")"
[ "$rc" = 0 ] || fail "msiexec /i exited with $rc"
local_app=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local | grep -v /Public/ | head -n 1)
dir="$local_app/Programs/kavlin-agent"
user=$(basename "$(dirname "$(dirname "$local_app")")")
windir="C:\\users\\$user\\AppData\\Local\\Programs\\kavlin-agent"
mkdir "$tmp/files"
(cd "$tmp/files" && msiextract "$msi" >/dev/null)
for f in kavlin-agent.exe kavlin-agent.txt README.md; do
  cmp -s "$dir/$f" "$tmp/files/Programs/kavlin-agent/$f" || fail "$f is not installed in $dir"
done
say "installed $(basename "$msi"): kavlin-agent.exe, kavlin-agent.txt, README.md in $windir"
[ "$(entries)" = 1 ] || fail "PATH holds the folder $(entries) times: $(user_path | tr '\n' ';')"
user_path | grep -q -x -F "$other" || fail "PATH lost $other"
say "user PATH: $(user_path | paste -sd ';')"
installed_version() {
  (cd "$tmp" && "$WINE" cmd /c kavlin-agent --version </dev/null 2>/dev/null | tr -d '\r')
}
# Wine now and then fails to start a program at all (nothing written): the
# one case that is tried again.
got=$(installed_version)
[ -n "$got" ] || got=$(installed_version)
[ "$got" = "$version" ] || fail "cmd /c kavlin-agent --version printed '$got', expected '$version'"
say "a new cmd finds kavlin-agent through PATH: --version prints $got"
scripts/check-windows-exe.py "$dir/kavlin-agent.exe" "$version" >"$tmp/resource.txt" ||
  fail "version resource or manifest"
sed 's/^/install test: installed program: /' "$tmp/resource.txt"

msiexec again.log /i "$(winpath "$msi")"
[ "$rc" = 0 ] || fail "installing the same version again exited with $rc"
[ "$(entries)" = 1 ] || fail "after a second installation PATH holds the folder $(entries) times"
say "the same version installed again: PATH holds the folder once"

# One version higher, and a program whose bytes differ (eight bytes past
# its end, which Windows does not load), to tell which one is installed.
next=$(printf '%s\n' "$version" | awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }')
cp "$tmp/files/Programs/kavlin-agent/kavlin-agent.exe" "$tmp/next.exe"
printf 'upgrade!' >>"$tmp/next.exe"
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)} scripts/build-msi.sh --out "$tmp/next.msi" --version "$next" \
  --publisher test --url https://example.invalid --description test \
  "$tmp/next.exe" "$tmp/files/Programs/kavlin-agent/kavlin-agent.txt" \
  "$tmp/files/Programs/kavlin-agent/README.md"
msiexec upgrade.log /i "$(winpath "$tmp/next.msi")"
[ "$rc" = 0 ] || fail "installing $next over $version exited with $rc"
cmp -s "$dir/kavlin-agent.exe" "$tmp/next.exe" || fail "the upgrade left the old program"
[ "$(entries)" = 1 ] || fail "after the upgrade PATH holds the folder $(entries) times"
user_path | grep -q -x -F "$other" || fail "the upgrade lost $other"
old=$(scripts/build-msi.sh --version "$version" --print-product-code)
msiexec old.log /x "$old"
# 1605, the product is unknown, reaches Linux in its low eight bits.
[ "$rc" = $((1605 % 256)) ] || fail "version $version still installed after the upgrade (msiexec /x: $rc)"
say "version $next installed over $version: the new program, PATH holds the folder once, $version is gone"

msiexec downgrade.log /i "$(winpath "$msi")"
# 1603, the installation failed. Wine's log leaves out the text of the
# refusal, so its message is read from the package; the log shows that the
# newer version was found and that nothing ran past the launch conditions.
[ "$rc" = $((1603 % 256)) ] || fail "installing $version over $next exited with $rc"
tr -d '\0\r' <"$tmp/downgrade.log" >"$tmp/downgrade.txt"
newer=$(scripts/build-msi.sh --version "$next" --print-product-code)
grep -q -x -F "Property(S): WIX_DOWNGRADE_DETECTED = $newer" "$tmp/downgrade.txt" ||
  fail "the refused downgrade did not detect version $next"
last=$(sed -n 's/^Action start [0-9:]*: \(.*\)\.$/\1/p' "$tmp/downgrade.txt" | grep -v -x INSTALL | tail -n 1)
[ "$last" = LaunchConditions ] || fail "the refused downgrade went on to $last"
cmp -s "$dir/kavlin-agent.exe" "$tmp/next.exe" || fail "the refused downgrade changed the program"
why=$(msiinfo export "$msi" LaunchCondition | tr -d '\r' | sed -n 's/^NOT WIX_DOWNGRADE_DETECTED\t//p')
[ -n "$why" ] || fail "the package has no message for a refused downgrade"
say "version $version over $next refused (exit 1603): $why"

msiexec remove.log /x "$(winpath "$tmp/next.msi")"
[ "$rc" = 0 ] || fail "msiexec /x exited with $rc"
[ ! -e "$dir" ] || fail "left after removal: $(ls -A "$dir" | tr '\n' ' ')"
[ "$(entries)" = 0 ] || fail "PATH still holds the folder after removal"
user_path | grep -q -x -F "$other" || fail "the removal lost $other"
say "removed: no files, the folder is off PATH, which keeps $other"
