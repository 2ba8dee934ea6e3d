#!/bin/bash
# The bash completion, loaded into a real bash: `complete -p` shows the
# function bound to the program, and the function, called the way bash
# calls it on Tab, offers the expected words.
# Usage: bash_completion_test.sh COMPLETION_FILE
set -u
# shellcheck source=/dev/null
source "$1" || exit 1
failed=0

binding=$(complete -p kavlin-agent 2>&1)
[ "$binding" = "complete -F _kavlin_agent kavlin-agent" ] || {
  echo "FAIL: complete -p kavlin-agent: $binding" >&2
  failed=1
}

# complete_line "LINE" -> the candidates, sorted, one line; the line is split
# as bash splits it for completion ("=" and ":" are words of their own), with
# the cursor at its end.
complete_line() {
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
  local IFS=$' \t\n'
  local split=${line//=/ = }
  read -r -a COMP_WORDS <<<"${split//:/ : }"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kavlin_agent kavlin-agent "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

check() {
  local got
  got=$(complete_line "$1")
  if [ "$got" != "$2" ]; then
    echo "FAIL: '$1' completed to '$got', expected '$2'" >&2
    failed=1
  fi
}

check "kavlin-agent " "agents auth events integrate login logout request run-now"
check "kavlin-agent a" "agents auth"
check "kavlin-agent auth " "finish login logout status"
check "kavlin-agent auth l" "login logout"
check "kavlin-agent --url http://127.0.0.1:1 auth st" "status"
check "kavlin-agent auth login --" "--api-key --help --no-wait --url --wait"
check "kavlin-agent auth logout --l" "--local-only"
check "kavlin-agent integrate --client " "all claude codex workbuddy"
check "kavlin-agent integrate --client c" "claude codex"
check "kavlin-agent integrate --client=w" "workbuddy"
check "kavlin-agent integrate --client=" "all claude codex workbuddy"
check "kavlin-agent --url=http://127.0.0.1:1 auth l" "login logout"
check "kavlin-agent integrate -client w" "workbuddy"
check "kavlin-agent run-now --agent " ""
check "kavlin-agent run-now --agent x --m" "--message"
check "kavlin-agent --v" "--version"
check "kavlin-agent agents " ""
check "kavlin-agent auth login " ""

# --skills-dir completes local directories, and only those.
tmp=$(mktemp -d) && mkdir "$tmp/skills-a" && touch "$tmp/skills-file"
check "kavlin-agent integrate --skills-dir $tmp/skills" "$tmp/skills-a"
rm -rf "$tmp"

[ "$failed" = 0 ] && echo "bash completion offers the expected words"
exit "$failed"
