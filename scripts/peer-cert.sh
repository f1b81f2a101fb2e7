# Sourced by the test peers that serve TLS (tests/peers/*.sh).
# peer_cert DIR CA_NAME: a throwaway CA (DIR/ca.pem, DIR/ca.key) and a server
# certificate it signed for localhost and 127.0.0.1 (DIR/server.pem,
# DIR/server.key), valid for two days.
peer_cert() {
  local d=$1 ca_name=$2
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$ca_name" \
    -keyout "$d/ca.key" -out "$d/ca.pem" >/dev/null 2>&1 || return 1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$d/server.key" \
    -out "$d/server.csr" >/dev/null 2>&1 || return 1
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$d/ext.cnf"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
    -days 2 -extfile "$d/ext.cnf" -out "$d/server.pem" >/dev/null 2>&1
}
