# Shared by test.sh and peers.sh: makes the peer directory, starts every
# tests/peers/<name>.sh peer on free loopback ports and stops them on exit.
# Sets peer_failures to the number of peers that did not start.
export KORVANE_PEER_DIR
KORVANE_PEER_DIR=$(mktemp -d /tmp/korvane-peers.XXXXXX)
touch "$KORVANE_PEER_DIR/pids"

stop_peers() {
  local pid
  # Newest first, so helpers die before the servers they watch.
  for pid in $(tac "$KORVANE_PEER_DIR/pids" 2>/dev/null); do
    kill "$pid" 2>/dev/null
  done
  sleep 0.5
  for pid in $(tac "$KORVANE_PEER_DIR/pids" 2>/dev/null); do
    kill -9 "$pid" 2>/dev/null
  done
  rm -rf "$KORVANE_PEER_DIR"
}
trap stop_peers EXIT

# Returns a TCP port on 127.0.0.1 that nothing listens on right now and that
# this run has not handed out before (the kernel may offer a port again before
# the server it went to has bound it).
free_port() {
  local p
  while :; do
    p=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
    grep -qx "$p" "$KORVANE_PEER_DIR/ports" 2>/dev/null && continue
    echo "$p" >>"$KORVANE_PEER_DIR/ports"
    echo "$p"
    return 0
  done
}
# wait_port PORT [SECONDS]: waits until something accepts on 127.0.0.1:PORT.
wait_port() {
  local port=$1 limit=${2:-30} i
  for ((i = 0; i < limit * 10; i++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
export -f free_port wait_port

peer_failures=0
for f in tests/peers/*.sh; do
  [[ -e $f ]] || continue
  name=$(basename "$f" .sh)
  fn="peer_${name//-/_}_start"
  # shellcheck disable=SC1090
  source "$f"
  mkdir -p "$KORVANE_PEER_DIR/$name"
  if ! "$fn" >"$KORVANE_PEER_DIR/$name.log" 2>&1; then
    echo "peer $name failed to start:"
    tail -20 "$KORVANE_PEER_DIR/$name.log"
    peer_failures=$((peer_failures + 1))
  fi
done
