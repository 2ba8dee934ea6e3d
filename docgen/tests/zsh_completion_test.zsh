#!/bin/zsh -f
# The zsh completion, through zsh's own completion system: an interactive
# zsh in a pseudo-terminal loads it with compinit from fpath, and Tab is
# pressed after each command line. A wrapper around compadd reports the
# words the completion function offers, after zsh matched them to the line.
# Usage: zsh_completion_test.zsh DOCS_DIR
emulate -L zsh
zmodload zsh/zpty || exit 1
docs=$1
failed=0
tmp=$(mktemp -d) || exit 1
trap 'zpty -d z 2>/dev/null; rm -rf $tmp' EXIT

cat >$tmp/init.zsh <<INIT
PS1='' PS2='' RPS1=''
unsetopt zle_bracketed_paste
fpath=($docs \$fpath)
autoload -Uz compinit && compinit -u -D
# Tab: the words offered are reported between BEGIN and END.
__t_complete() { print -r -- BEGIN; zle complete-word; print -r -- END }
zle -N __t_complete
bindkey '^I' __t_complete
bindkey '^M' undefined-key
zstyle ':completion:*' list-prompt ''
zstyle ':completion:*' menu no
# Reports the matches of each call that offers words; calls that only
# collect candidates for another call (-O, -A, -D) pass through.
compadd() {
  if (( \${@[(I)-[OAD]*]} == 0 )); then
    local -a __m
    builtin compadd -O __m "\$@"
    (( \$#__m )) && print -r -- "MATCH \${(j: :)\${(o)__m}}"
  fi
  builtin compadd "\$@"
}
print -r -- READY
INIT

zpty z zsh -f -i || exit 1
zpty -w z "source $tmp/init.zsh"
line=
while zpty -r -t z line || sleep 0.05; do
  [[ $line == READY* ]] && break
  (( SECONDS > 20 )) && { print -u2 "FAIL: zsh did not start"; exit 1 }
done

# complete LINE -> the words offered, sorted, on one line.
complete() {
  local out= l started=0 start=$SECONDS
  zpty -w -n z "$1"$'\t'
  while (( SECONDS - start < 10 )); do
    zpty -r -t z l || { sleep 0.05; continue }
    l=${l//$'\r'/}
    case $l in
      (*BEGIN*) started=1 ;;
      (*MATCH\ *) (( started )) && out+=" ${l#*MATCH }" ;;
      (*END*) (( started )) && break ;;
    esac
  done
  zpty -w -n z $'\C-u'
  local -a words=(${=out})
  print -r -- ${(j: :)${(ou)words}}
}

check() {
  local got=$(complete "$1")
  if [[ $got != "$2" ]]; then
    print -u2 -r -- "FAIL: '$1' completed to '$got', expected '$2'"
    failed=1
  fi
}

check "kavlin-agent " "agents auth events integrate login logout request run-now"
check "kavlin-agent auth " "finish login logout status"
check "kavlin-agent auth lo" "login logout"
check "kavlin-agent --api-key k auth fi" "finish"
check "kavlin-agent auth login --" "--api-key --help --no-wait --url --wait"
check "kavlin-agent integrate --client " "all claude codex workbuddy"
check "kavlin-agent integrate --client=c" "claude codex"
check "kavlin-agent request --" "--agent --api-key --help --json --request-id --url"

(( failed == 0 )) && print "zsh completion offers the expected words"
exit $failed
