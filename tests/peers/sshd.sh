# OpenSSH test peer: a private sshd on a free loopback port that allows TCP
# forwarding for one throwaway account, by password and by key. The account
# exists only inside a private mount namespace (copies of /etc/passwd and
# /etc/shadow bind-mounted over the originals); the system's sshd, port 22
# and files are never touched.
#
# It also listens on [::1]:PORT where the machine has IPv6 loopback.
#
# Exports:
#   KORVANE_TEST_SSH=127.0.0.1:PORT
#   KORVANE_TEST_SSH_USER / KORVANE_TEST_SSH_PASSWORD
#   KORVANE_TEST_SSH_KEY            unencrypted ed25519 private key file
#   KORVANE_TEST_SSH_RSA_KEY        unencrypted RSA key in the PEM form
#   KORVANE_TEST_SSH_KEY_ENCRYPTED  ed25519 key protected by
#   KORVANE_TEST_SSH_KEY_PASSPHRASE
#   KORVANE_TEST_SSH_KEY_UNAUTHORIZED  a key the server does not accept
#   KORVANE_TEST_SSH_HOST_KEY       the server's public host key line
#   KORVANE_TEST_SSH_KNOWN_HOSTS    a known_hosts file listing the server (both addresses)
#   KORVANE_TEST_SSH_KBDINT=127.0.0.1:PORT  a server (same host key, same account)
#                                   that offers keyboard-interactive only
peer_sshd_start() {
  local d=$KORVANE_PEER_DIR/sshd port kbd_port user=korvanetest pass=korvane-ssh-pw phrase=korvane-key-phrase hash
  mkdir -p "$d/home"
  port=$(free_port)
  ssh-keygen -q -t ed25519 -N '' -f "$d/host_ed25519" || return 1
  ssh-keygen -q -t ed25519 -N '' -f "$d/id_ed25519" || return 1
  ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f "$d/id_rsa" || return 1
  ssh-keygen -q -t ed25519 -N "$phrase" -f "$d/id_encrypted" || return 1
  ssh-keygen -q -t ed25519 -N '' -f "$d/id_other" || return 1
  cat "$d/id_ed25519.pub" "$d/id_rsa.pub" "$d/id_encrypted.pub" >"$d/authorized_keys"
  chmod 644 "$d/authorized_keys"
  # The account has uid 0 so it can read these files inside the scratch
  # directory; it is usable only through this sshd.
  hash=$(openssl passwd -6 "$pass") || return 1
  cp /etc/passwd "$d/passwd"
  cp /etc/shadow "$d/shadow"
  echo "$user:x:0:0:korvane test:$d/home:/bin/sh" >>"$d/passwd"
  echo "$user:$hash:19000:0:99999:7:::" >>"$d/shadow"
  cat >"$d/sshd_config" <<CFG
Port $port
ListenAddress 127.0.0.1
ListenAddress ::1
HostKey $d/host_ed25519
PidFile $d/sshd.pid
AuthorizedKeysFile $d/authorized_keys
StrictModes no
AllowTcpForwarding yes
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin yes
AllowUsers $user
X11Forwarding no
PrintMotd no
LogLevel VERBOSE
CFG
  unshare -m bash -c "
    mount --bind '$d/passwd' /etc/passwd &&
    mount --bind '$d/shadow' /etc/shadow &&
    mount -t tmpfs -o mode=755 tmpfs /run &&
    mkdir -p /run/sshd && chmod 755 /run/sshd &&
    exec /usr/sbin/sshd -f '$d/sshd_config' -D -e" 2>"$d/sshd.log" &
  echo $! >>"$KORVANE_PEER_DIR/pids"
  wait_port "$port" 20 || {
    cat "$d/sshd.log"
    return 1
  }
  # A second server that offers keyboard-interactive authentication only
  # (through a PAM stack of its own, inside the namespace). Optional: the
  # tests that need it skip when it is missing.
  kbd_port=$(free_port)
  printf 'auth required pam_unix.so\naccount required pam_unix.so\nsession required pam_permit.so\n' >"$d/pam_sshd"
  sed -e "s/^Port .*/Port $kbd_port/" -e "s#^PidFile .*#PidFile $d/sshd_kbd.pid#" \
    -e 's/^UsePAM no/UsePAM yes/' -e 's/^PasswordAuthentication yes/PasswordAuthentication no/' \
    -e 's/^KbdInteractiveAuthentication no/KbdInteractiveAuthentication yes/' \
    -e 's/^PubkeyAuthentication yes/PubkeyAuthentication no/' "$d/sshd_config" >"$d/sshd_kbd_config"
  unshare -m bash -c "
    mount --bind '$d/passwd' /etc/passwd &&
    mount --bind '$d/shadow' /etc/shadow &&
    mount --bind '$d/pam_sshd' /etc/pam.d/sshd &&
    mount -t tmpfs -o mode=755 tmpfs /run &&
    mkdir -p /run/sshd && chmod 755 /run/sshd &&
    exec /usr/sbin/sshd -f '$d/sshd_kbd_config' -D -e" 2>"$d/sshd_kbd.log" &
  echo $! >>"$KORVANE_PEER_DIR/pids"
  if wait_port "$kbd_port" 20; then
    echo "[127.0.0.1]:$kbd_port $(cut -d' ' -f1,2 "$d/host_ed25519.pub")" >>"$d/known_hosts_kbd"
    export KORVANE_TEST_SSH_KBDINT=127.0.0.1:$kbd_port
  fi
  {
    echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$d/host_ed25519.pub")"
    echo "[::1]:$port $(cut -d' ' -f1,2 "$d/host_ed25519.pub")"
  } >"$d/known_hosts"
  cat "$d/known_hosts_kbd" >>"$d/known_hosts" 2>/dev/null || true
  export KORVANE_TEST_SSH=127.0.0.1:$port
  export KORVANE_TEST_SSH_USER=$user
  export KORVANE_TEST_SSH_PASSWORD=$pass
  export KORVANE_TEST_SSH_KEY=$d/id_ed25519
  export KORVANE_TEST_SSH_RSA_KEY=$d/id_rsa
  export KORVANE_TEST_SSH_KEY_ENCRYPTED=$d/id_encrypted
  export KORVANE_TEST_SSH_KEY_PASSPHRASE=$phrase
  export KORVANE_TEST_SSH_KEY_UNAUTHORIZED=$d/id_other
  export KORVANE_TEST_SSH_HOST_KEY=$d/host_ed25519.pub
  export KORVANE_TEST_SSH_KNOWN_HOSTS=$d/known_hosts
}
