# redis-server peers: standalone with a password and an ACL user, a sentinel
# set (master, replica, one sentinel), a cluster of three masters, and a
# TLS-only server with certificates made here.
#   KORVANE_TEST_REDIS=127.0.0.1:PORT                standalone, requirepass
#   KORVANE_TEST_REDIS_PASSWORD                      its default user's password
#   KORVANE_TEST_REDIS_USER / _USER_PASSWORD         an ACL user with every right
#   KORVANE_TEST_REDIS_SENTINEL=127.0.0.1:PORT       the sentinel
#   KORVANE_TEST_REDIS_SENTINEL_MASTER               the master name it monitors
#   KORVANE_TEST_REDIS_SENTINEL_PASSWORD             the master's password
#   KORVANE_TEST_REDIS_SENTINEL_MASTER_ADDR          the master's address
#   KORVANE_TEST_REDIS_CLUSTER=a,b,c                 the three masters (host:port)
#   KORVANE_TEST_REDIS_TLS=127.0.0.1:PORT            TLS only, no password
#   KORVANE_TEST_REDIS_TLS_CA                        CA that signed its certificate
_redis_server() {  # dir port args...: starts one server, records its pid
  local dir=$1 port=$2
  shift 2
  mkdir -p "$dir"
  redis-server --bind 127.0.0.1 --port "$port" --dir "$dir" --save '' --appendonly no \
    --daemonize no --logfile "$dir/redis.log" "$@" &
  echo $! >>"$KORVANE_PEER_DIR/pids"
}

# shellcheck source=scripts/peer-cert.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/peer-cert.sh"

peer_redis_start() {
  local d=$KORVANE_PEER_DIR/redis p mp rp sp tp c1 c2 c3 i
  mkdir -p "$d"

  # Standalone.
  p=$(free_port)
  printf 'requirepass pw-standalone\nuser ops on >ops-secret ~* &* +@all\n' >"$d/standalone.conf"
  mkdir -p "$d/standalone"
  redis-server "$d/standalone.conf" --bind 127.0.0.1 --port "$p" --dir "$d/standalone" --save '' \
    --appendonly no --daemonize no --logfile "$d/standalone/redis.log" &
  echo $! >>"$KORVANE_PEER_DIR/pids"

  # Sentinel set.
  mp=$(free_port)
  rp=$(free_port)
  sp=$(free_port)
  _redis_server "$d/master" "$mp" --requirepass pw-sentinel --masterauth pw-sentinel
  _redis_server "$d/replica" "$rp" --requirepass pw-sentinel --masterauth pw-sentinel \
    --replicaof 127.0.0.1 "$mp"
  mkdir -p "$d/sentinel"
  cat >"$d/sentinel/sentinel.conf" <<CONF
bind 127.0.0.1
port $sp
dir $d/sentinel
logfile $d/sentinel/sentinel.log
sentinel monitor korvane-master 127.0.0.1 $mp 1
sentinel auth-pass korvane-master pw-sentinel
sentinel down-after-milliseconds korvane-master 5000
CONF

  # Cluster: explicit bus ports, since port+10000 may not exist.
  c1=$(free_port)
  c2=$(free_port)
  c3=$(free_port)
  for i in $c1 $c2 $c3; do
    _redis_server "$d/cluster-$i" "$i" --cluster-enabled yes --cluster-config-file "$d/cluster-$i/nodes.conf" \
      --cluster-port "$(free_port)" --cluster-node-timeout 5000
  done

  # TLS with a CA of its own.
  peer_cert "$d" "korvane-redis-test-ca" || return 1
  tp=$(free_port)
  _redis_server "$d/tls" 0 --tls-port "$tp" --tls-cert-file "$d/server.pem" --tls-key-file "$d/server.key" \
    --tls-ca-cert-file "$d/ca.pem" --tls-auth-clients no

  wait_port "$p" || return 1
  wait_port "$mp" || return 1
  wait_port "$rp" || return 1
  redis-server "$d/sentinel/sentinel.conf" --sentinel >/dev/null 2>&1 &
  echo $! >>"$KORVANE_PEER_DIR/pids"
  wait_port "$sp" || return 1
  for i in $c1 $c2 $c3; do wait_port "$i" || return 1; done
  redis-cli --cluster create "127.0.0.1:$c1" "127.0.0.1:$c2" "127.0.0.1:$c3" --cluster-replicas 0 \
    --cluster-yes >"$d/cluster-create.log" 2>&1 || return 1
  for ((i = 0; i < 300; i++)); do
    redis-cli -p "$c1" cluster info 2>/dev/null | grep -q 'cluster_state:ok' &&
      redis-cli -p "$c2" cluster info 2>/dev/null | grep -q 'cluster_state:ok' &&
      redis-cli -p "$c3" cluster info 2>/dev/null | grep -q 'cluster_state:ok' && break
    sleep 0.1
  done
  wait_port "$tp" || return 1

  export KORVANE_TEST_REDIS=127.0.0.1:$p
  export KORVANE_TEST_REDIS_PASSWORD=pw-standalone
  export KORVANE_TEST_REDIS_USER=ops
  export KORVANE_TEST_REDIS_USER_PASSWORD=ops-secret
  export KORVANE_TEST_REDIS_SENTINEL=127.0.0.1:$sp
  export KORVANE_TEST_REDIS_SENTINEL_MASTER=korvane-master
  export KORVANE_TEST_REDIS_SENTINEL_PASSWORD=pw-sentinel
  export KORVANE_TEST_REDIS_SENTINEL_MASTER_ADDR=127.0.0.1:$mp
  export KORVANE_TEST_REDIS_CLUSTER=127.0.0.1:$c1,127.0.0.1:$c2,127.0.0.1:$c3
  export KORVANE_TEST_REDIS_TLS=127.0.0.1:$tp
  export KORVANE_TEST_REDIS_TLS_CA=$d/ca.pem
}
