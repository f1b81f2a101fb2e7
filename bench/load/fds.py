"""Counts a process's open descriptors: "pooled" (TCP to a peer's port:
database pools keep idle connections by design, up to their limits) and
"other" (everything else: listeners, client connections, files, pipes).

    python3 fds.py PID PORT...      prints "<other> <pooled>"
"""
import os
import sys


def socket_remote_ports():
    ports = {}
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    parts = line.split()
                    remote, inode = parts[2], parts[9]
                    ports[inode] = int(remote.rsplit(":", 1)[1], 16)
        except OSError:
            pass
    return ports


def main():
    pid, peer_ports = sys.argv[1], {int(p) for p in sys.argv[2:]}
    remote = socket_remote_ports()
    other = pooled = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            if remote.get(target[8:-1]) in peer_ports:
                pooled += 1
                continue
        other += 1
    print(other, pooled)


if __name__ == "__main__":
    main()
