#!/bin/sh
# The fish completion, through fish's own `complete -C`, which answers what
# Tab would offer for a command line.
# Usage: fish_completion_test.sh COMPLETION_FILE
set -u
file=$1
command -v fish >/dev/null || { echo "FAIL: fish is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
failed=0

# complete LINE -> the words offered (descriptions dropped), sorted, one line.
complete() {
  fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$file" "$1" |
    cut -f1 | sort | tr '\n' ' ' | sed 's/ $//'
}

check() {
  got=$(complete "$1")
  if [ "$got" != "$2" ]; then
    echo "FAIL: '$1' completed to '$got', expected '$2'" >&2
    failed=1
  fi
}

check "kavlin-agent " "agents auth events integrate login logout request run-now"
check "kavlin-agent auth " "finish login logout status"
check "kavlin-agent --url http://127.0.0.1:1 auth l" "login logout"
check "kavlin-agent auth logout --" "--api-key --help --local-only --url"
check "kavlin-agent integrate --client " "all claude codex workbuddy"
check "kavlin-agent integrate --client=w" "--client=workbuddy"
check "kavlin-agent run-now --agent " ""
check "kavlin-agent agents " ""

[ "$failed" = 0 ] && echo "fish completion offers the expected words"
exit "$failed"
