# MariaDB test peer: a private server on a free loopback port with a root
# password and a limited user that owns one database.
#
# Exports:
#   KORVANE_TEST_MYSQL=127.0.0.1:PORT
#   KORVANE_TEST_MYSQL_USER / KORVANE_TEST_MYSQL_PASSWORD          (root, all rights)
#   KORVANE_TEST_MYSQL_LIMITED_USER / KORVANE_TEST_MYSQL_LIMITED_PASSWORD
#                                                     (rights on KORVANE_TEST_MYSQL_DB only)
#   KORVANE_TEST_MYSQL_DB      the database the limited user owns
#   KORVANE_TEST_MYSQL_SOCKET  the server's Unix socket (for set-up by tests)
#   KORVANE_TEST_MYSQL_CA      the CA that signed the server's TLS certificate
#                              (for 127.0.0.1 and localhost)
# shellcheck source=scripts/peer-cert.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/peer-cert.sh"

peer_mariadb_start() {
  local d=$KORVANE_PEER_DIR/mariadb port i
  mkdir -p "$d"
  port=$(free_port)
  # TLS: a throwaway CA and a server certificate for 127.0.0.1/localhost.
  peer_cert "$d" "korvane test CA" || return 1
  mariadb-install-db --no-defaults --datadir="$d/data" --user=root \
    --auth-root-authentication-method=normal >"$d/install.log" 2>&1 || {
    cat "$d/install.log"
    return 1
  }
  mariadbd --no-defaults --datadir="$d/data" --user=root --port="$port" --bind-address=127.0.0.1 \
    --socket="$d/sock" --pid-file="$d/pid" --skip-log-bin --skip-name-resolve \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --log-error="$d/error.log" --local-infile=1 \
    --ssl-ca="$d/ca.pem" --ssl-cert="$d/server.pem" --ssl-key="$d/server.key" &
  echo $! >>"$KORVANE_PEER_DIR/pids"
  for ((i = 0; i < 300; i++)); do
    mariadb-admin --no-defaults --socket="$d/sock" -uroot ping >/dev/null 2>&1 && break
    sleep 0.1
  done
  ((i < 300)) || {
    tail -20 "$d/error.log"
    return 1
  }
  # local-infile is on at the server so the tests can show our client refuses it.
  mariadb --no-defaults --socket="$d/sock" -uroot <<'SQL' || return 1
DELETE FROM mysql.global_priv WHERE User = '';
FLUSH PRIVILEGES;
CREATE OR REPLACE USER 'root'@'127.0.0.1' IDENTIFIED BY 'korvane-root-pw';
GRANT ALL PRIVILEGES ON *.* TO 'root'@'127.0.0.1' WITH GRANT OPTION;
ALTER USER 'root'@'localhost' IDENTIFIED BY 'korvane-root-pw';
CREATE DATABASE korvane_test;
CREATE USER 'korvane'@'127.0.0.1' IDENTIFIED BY 'korvane-user-pw';
GRANT ALL PRIVILEGES ON korvane_test.* TO 'korvane'@'127.0.0.1';
FLUSH PRIVILEGES;
SQL
  export KORVANE_TEST_MYSQL=127.0.0.1:$port
  export KORVANE_TEST_MYSQL_USER=root
  export KORVANE_TEST_MYSQL_PASSWORD=korvane-root-pw
  export KORVANE_TEST_MYSQL_LIMITED_USER=korvane
  export KORVANE_TEST_MYSQL_LIMITED_PASSWORD=korvane-user-pw
  export KORVANE_TEST_MYSQL_DB=korvane_test
  export KORVANE_TEST_MYSQL_SOCKET=$d/sock
  export KORVANE_TEST_MYSQL_CA=$d/ca.pem
}
