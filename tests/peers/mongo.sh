# MongoDB wire-protocol peer (tests/peers/mongo_peer.py over Debian's
# python3-mockupdb and python3-mongomock), with a socat TLS front.
#   KORVANE_TEST_MONGO=127.0.0.1:PORT           users required (SCRAM and PLAIN)
#   KORVANE_TEST_MONGO_USER / _PASSWORD         SCRAM user in "admin"
#   KORVANE_TEST_MONGO_TOKEN                    PLAIN password of "access_token" on $external
#   KORVANE_TEST_MONGO_TLS=127.0.0.1:PORT       the same server behind TLS
#   KORVANE_TEST_MONGO_CA                       CA that signed the TLS front's certificate
# shellcheck source=scripts/peer-cert.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/peer-cert.sh"

peer_mongo_start() {
  local d=$KORVANE_PEER_DIR/mongo port tls_port
  port=$(free_port)
  /usr/bin/python3 tests/peers/mongo_peer.py --port "$port" --user app --password 'p@ss word' \
    --add-user '$external' access_token tok-123 PLAIN --ready "$d/ready" >"$d/peer.log" 2>&1 &
  echo $! >>"$KORVANE_PEER_DIR/pids"
  wait_port "$port" 30 || return 1

  peer_cert "$d" "korvane-test-ca" || return 1
  tls_port=$(free_port)
  socat "OPENSSL-LISTEN:$tls_port,bind=127.0.0.1,reuseaddr,fork,cert=$d/server.pem,key=$d/server.key,verify=0" \
    "TCP:127.0.0.1:$port" >"$d/socat.log" 2>&1 &
  echo $! >>"$KORVANE_PEER_DIR/pids"
  wait_port "$tls_port" 30 || return 1

  export KORVANE_TEST_MONGO=127.0.0.1:$port
  export KORVANE_TEST_MONGO_USER=app
  export KORVANE_TEST_MONGO_PASSWORD='p@ss word'
  export KORVANE_TEST_MONGO_TOKEN=tok-123
  export KORVANE_TEST_MONGO_TLS=127.0.0.1:$tls_port
  export KORVANE_TEST_MONGO_CA=$d/ca.pem
}
