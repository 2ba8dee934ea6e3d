# Sourced by the scripts that run a job against the stand-in. After
# `start_devserver PROGRAM DIR` the stand-in runs on a free loopback port,
# its process is in `server`, its origin in `origin` and its API key in
# `key`; its output is kept in DIR. The caller's EXIT trap stops it.
start_devserver() {
  # The output file exists before the server starts: the shell opens a
  # background command's redirections in the background too, so a wait
  # that reads it at once could find no file.
  : >"$2/server.out"
  "$1" --port 0 >"$2/server.out" 2>"$2/server.log" &
  server=$!
  i=0
  while [ "$(wc -l <"$2/server.out")" -lt 2 ]; do
    i=$((i + 1))
    if [ "$i" -gt 100 ] || ! kill -0 "$server" 2>/dev/null; then
      cat "$2/server.log" >&2
      echo "the stand-in ($1) did not start" >&2
      exit 1
    fi
    sleep 0.1
  done
  origin=$(sed -n 1p "$2/server.out")
  key=$(sed -n 2p "$2/server.out")
}
