#!/bin/sh
# Builds the per-user Windows Installer package of the Windows program:
#
#   scripts/build-msi.sh --out FILE.msi --version X.Y.Z --publisher TEXT
#       --url URL --description TEXT PROGRAM.exe MANUAL.txt README.md
#   scripts/build-msi.sh --version X.Y.Z --print-product-code
#
# The package (packaging/windows/kavlin-agent.wxs) installs the three files
# into %LocalAppData%\Programs\kavlin-agent\ without administrator rights,
# appends that folder to the user's PATH (and takes it off again on
# removal), replaces an older version (major upgrade) and refuses a newer
# one. wixl builds it, files in an embedded cabinet; msibuild then adds the
# Environment table, which wixl has no element for, and the package code.
#
# The same inputs give the same bytes: wixl and msibuild run under faketime
# at SOURCE_DATE_EPOCH (both stamp the current time into the summary), the
# files carry that time (the cabinet records each file's), and the package
# code, which wixl draws at random, is replaced by a name-based UUID of the
# package as built, so two different packages never share it.
set -eu
wxs=$(cd "$(dirname "$0")/.." && pwd)/packaging/windows/kavlin-agent.wxs
usage() {
  echo "usage: $0 --out FILE.msi --version X.Y.Z [--publisher TEXT] [--url URL]" \
    "[--description TEXT] PROGRAM.exe MANUAL.txt README.md" >&2
  echo "       $0 --version X.Y.Z --print-product-code" >&2
  exit 2
}
out= version= publisher= url= description= print=
while [ $# -gt 0 ]; do
  case $1 in
    --print-product-code) print=1; shift; continue ;;
    --) shift; break ;;
    --*) [ $# -ge 2 ] || usage ;;
    *) break ;;
  esac
  case $1 in
    --out) out=$2 ;;
    --version) version=$2 ;;
    --publisher) publisher=$2 ;;
    --url) url=$2 ;;
    --description) description=$2 ;;
    *) usage ;;
  esac
  shift 2
done

# name_uuid NAME: the name-based (SHA-1) UUID of NAME in the namespace of
# the UpgradeCode. wixl and msibuild take GUIDs but derive none from a
# name, and uuidgen is not part of the build's dependencies; Python's uuid
# module is.
name_uuid() {
  python3 -c 'import sys, uuid
ns = uuid.UUID("3dd59e01-3284-41db-af1b-3c519bec4478")
print("{" + str(uuid.uuid5(ns, sys.argv[1])).upper() + "}")' "$1"
}
[ -n "$version" ] || usage
product_code=$(name_uuid "ProductCode $version")
if [ -n "$print" ]; then
  echo "$product_code"
  exit 0
fi
[ -n "$out" ] && [ $# = 3 ] || usage
[ -n "${SOURCE_DATE_EPOCH:-}" ] || { echo "build-msi: SOURCE_DATE_EPOCH is not set" >&2; exit 1; }
for f in "$@"; do
  [ -f "$f" ] && [ -r "$f" ] || { echo "build-msi: cannot read $f" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kavlin-msi-build.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
tmp=$(cd "$tmp" && pwd)
trap 'exit 130' INT TERM
mkdir "$tmp/files"
cp "$1" "$tmp/files/kavlin-agent.exe"
cp "$2" "$tmp/files/kavlin-agent.txt"
cp "$3" "$tmp/files/README.md"
export TZ=UTC
touch -d "@$SOURCE_DATE_EPOCH" "$tmp/files/"*
stamp=$(date -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')
msi=$tmp/package.msi
run() { faketime -f "$stamp" "$@"; }

# wixl looks for the files in its working directory before anywhere else.
(cd "$tmp/files" && run wixl -a x64 -o "$msi" \
  -D "Version=$version" -D "ProductCode=$product_code" \
  -D "Publisher=$publisher" -D "Url=$url" -D "Description=$description" \
  "$wxs")
# The PATH entry. "=-": set on installation, removed on removal; "[~];"
# first: appended to the user's PATH, whose other entries stay.
# msibuild reads -s with all four values only as its last option. This
# first package code is a placeholder, so that the digest of the package,
# from which the real one is made, does not depend on wixl's random one.
run msibuild "$msi" \
  -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL,
    `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE,
    `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)' \
  -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`)
    VALUES ('PathEntry', '=-PATH', '[~];[INSTALLDIR]', 'Program')" \
  -s kavlin-agent "$publisher" "x64;1033" "{00000000-0000-0000-0000-000000000000}"
package=$(name_uuid "Package $version $(sha256sum "$msi" | cut -d' ' -f1)")
run msibuild "$msi" -s kavlin-agent "$publisher" "x64;1033" "$package"
mv "$msi" "$out"
