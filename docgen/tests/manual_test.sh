#!/bin/sh
# Every option and command word that the program's --help names appears in
# the manual page (and in its plain-text form for Windows), the page renders
# without a warning from man, and each section the manual promises is there.
# Usage: manual_test.sh PROGRAM DOCS_DIR
set -u
program=$1 docs=$2
page=$docs/kavlin-agent.1 text=$docs/kavlin-agent.txt
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

help=$("$program" --help) || { echo "FAIL: $program --help" >&2; exit 1; }
# The page as words: roff's escaped minus and font changes undone.
plain=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\e/\\/g' "$page")

options=$(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z-]*' | sort -u)
# Command words: the words after the program name on each synopsis line, up
# to the first option or bracket ("auth login", "run-now", ...).
commands=$(printf '%s\n' "$help" | sed -n 's/^  kavlin-agent \([a-z][a-z -]*[a-z]\)\( [[-].*\)\{0,1\}$/\1/p' |
  sed 's/ --*[a-z].*//' | sort -u)
[ -n "$options" ] && [ -n "$commands" ] || fail "nothing read from --help"
[ "$(printf '%s\n' "$commands" | grep -c '^auth ')" = 4 ] ||
  fail "expected four auth commands in --help, read: $commands"

for o in $options; do
  printf '%s\n' "$plain" | grep -q -- "$o\b" || fail "manual page lacks $o"
  grep -q -- "$o\b" "$text" || fail "text manual lacks $o"
done
printf '%s\n' "$commands" | while IFS= read -r c; do
  printf '%s\n' "$plain" | grep -q "^\.B kavlin-agent $c\b" || { echo "FAIL: manual page has no entry for '$c'" >&2; exit 1; }
  grep -q "^    kavlin-agent $c\b" "$text" || { echo "FAIL: text manual has no entry for '$c'" >&2; exit 1; }
done || failed=1

for s in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
  grep -q "^\.SH $s\$" "$page" || fail "manual page lacks section $s"
  grep -q "^$s\$" "$text" || fail "text manual lacks section $s"
done
for s in Linux Windows; do
  grep -q "^\.SS $s\$" "$page" || fail "FILES lacks the $s subsection"
done
for code in 0 2 3 4 7; do
  grep -A1 '^\.TP' "$page" | grep -q "^\.B $code\$" || fail "exit status $code not described"
done
for v in KAVLIN_AGENT_URL KAVLIN_AGENT_API_KEY KAVLIN_AGENT_CONFIG; do
  grep -q "^\.B $v\$" "$page" || fail "environment lacks $v"
done

# man's own check: groff warnings about the page's markup.
if command -v man >/dev/null 2>&1; then
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns: $warnings"
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
  printf '%s\n' "$rendered" | grep -q -- "--request-id ID" || fail "rendered page lacks --request-id ID"
else
  fail "man is not installed (scripts/install-deps.sh installs man-db)"
fi

[ "$failed" = 0 ] && echo "manual page names every option and command of --help"
exit "$failed"
