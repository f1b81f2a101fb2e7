# Sourced by the benchmarks that need MariaDB.
# bench_mariadb DIR: unless KORVANE_TEST_MYSQL names a server already, starts
# the MariaDB test peer (tests/peers/mariadb.sh) with its files in DIR and its
# pids in DIR/pids; the caller's clean-up kills those and removes DIR.
bench_mariadb() {
  [[ -n ${KORVANE_TEST_MYSQL:-} ]] && return 0
  export KORVANE_PEER_DIR=$1
  touch "$KORVANE_PEER_DIR/pids"
  free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
  wait_port() { :; }
  # shellcheck source=tests/peers/mariadb.sh
  source tests/peers/mariadb.sh
  peer_mariadb_start >"$KORVANE_PEER_DIR/mariadb.log" 2>&1
}
