"""Load test driver (run by bench/load.sh, which starts the peers and the server).

Worker processes each run a share of the logged-in clients through the mix
of routes.py for the given time; one more process holds the slow connections
(request bodies sent a byte at a time) and sends the oversized bodies.
Prints requests/s, p50/p99 per route, the outcomes, and exits non-zero when
any client saw an error. Everything is on loopback and bounded: the clients
stop at the deadline and the slow connections are closed then.
"""
import argparse
import asyncio
import json
import multiprocessing as mp
import os
import random
import resource
import sys
import time
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from client import Conn, envelope  # noqa: E402
import routes  # noqa: E402


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


async def login(args):
    conn = Conn("127.0.0.1", args.port)
    creds = {"username": "loadadmin", "password": "load-secret-123"}
    await conn.request("POST", "/api/v1/auth/init", creds)
    st, _, b = await conn.request("POST", "/api/v1/auth/login", creds)
    if st != 200 or not conn.cookie:
        raise RuntimeError(f"login failed: HTTP {st} {b[:200]!r}")
    return conn


class Client:
    def __init__(self, index, args, cookie):
        self.index, self.args = index, args
        self.conn = Conn("127.0.0.1", args.port)
        self.conn.cookie = cookie
        self._side = None

    def side_conn(self):
        if self._side is None:
            self._side = Conn("127.0.0.1", self.args.port)
            self._side.cookie = self.conn.cookie
        return self._side

    def close(self):
        self.conn.close()
        if self._side:
            self._side.close()


async def client_loop(c, env, deadline, stats, pick):
    rnd = random.Random(c.index)
    while time.monotonic() < deadline:
        name, fn = pick(rnd)
        t0 = time.monotonic()
        try:
            outcome = await fn(c, env)
        except Exception as e:  # noqa: BLE001 - every failure is counted, by kind
            outcome = f"{type(e).__name__}: {e}"
        dt = time.monotonic() - t0
        if outcome in ("ok", "cancelled"):
            stats["lat"][name].append(dt)
        stats["outcomes"][name][outcome if outcome in ("ok", "cancelled", "disconnected") else "error"] += 1
        if outcome not in ("ok", "cancelled", "disconnected"):
            errs = stats["errors"]
            if len(errs) < 20:
                errs.append(f"{name}: {outcome}")
    c.close()


def worker(wid, first, count, args, cookie, env, deadline_wall, q):
    raise_fd_limit()

    async def main():
        total = sum(w for _, w, _ in routes.ROUTES)
        table = [(n, f, w / total) for n, w, f in routes.ROUTES]

        def pick(rnd):
            x = rnd.random()
            for n, f, p in table:
                if x < p:
                    return n, f
                x -= p
            return table[-1][0], table[-1][1]

        stats = {"lat": defaultdict(list), "outcomes": defaultdict(lambda: defaultdict(int)), "errors": []}
        deadline = time.monotonic() + (deadline_wall - time.time())
        clients = [Client(first + i, args, cookie) for i in range(count)]
        await asyncio.gather(*(client_loop(c, env, deadline, stats, pick) for c in clients))
        return stats

    stats = asyncio.run(main())
    q.put({"sent": Conn.sent, "lat": dict(stats["lat"]), "outcomes": {k: dict(v) for k, v in stats["outcomes"].items()},
           "errors": stats["errors"]})


async def slow_body(args, src, deadline, counts):
    """One connection sending a login body a byte at a time until the deadline."""
    conn = Conn("127.0.0.1", args.port, source=src, timeout=10)
    body = b'{"username":"nobody","password":"' + b"x" * 4096 + b'"}'
    try:
        await conn.open()
        conn.writer.write(("POST /api/v1/auth/login HTTP/1.1\r\nHost: load\r\nContent-Type: application/json\r\n"
                           f"Content-Length: {len(body)}\r\n\r\n").encode())
        counts["opened"] += 1
        for i in range(len(body)):
            if time.monotonic() >= deadline:
                break
            conn.writer.write(body[i:i + 1])
            await conn.writer.drain()
            if conn.reader.at_eof():
                break
            await asyncio.sleep(args.slow_interval)
        if conn.reader.at_eof() or conn.reader._buffer:  # the server answered or gave up on it
            counts["answered"] += 1
    except (ConnectionError, OSError, asyncio.TimeoutError):
        counts["refused_or_reset"] += 1
    finally:
        conn.close()


async def oversized_body(args, deadline, counts, chunked):
    """A body far above the limit, sent as fast as the server takes it."""
    conn = Conn("127.0.0.1", args.port, timeout=30)
    size = 64 << 20
    head = "POST /api/v1/auth/login HTTP/1.1\r\nHost: load\r\nContent-Type: application/json\r\n"
    head += "Transfer-Encoding: chunked\r\n\r\n" if chunked else f"Content-Length: {size}\r\n\r\n"
    piece = b"x" * 65536
    status = None
    try:
        await conn.open()
        conn.writer.write(head.encode())
        sent = 0
        while sent < size and time.monotonic() < deadline:
            conn.writer.write((b"10000\r\n" + piece + b"\r\n") if chunked else piece)
            sent += len(piece)
            await asyncio.wait_for(conn.writer.drain(), 30)
        if chunked:
            conn.writer.write(b"0\r\n\r\n")
        st, _, _ = await asyncio.wait_for(conn.read_reply(), 30)
        status = st
    except (ConnectionError, OSError, asyncio.TimeoutError, asyncio.IncompleteReadError):
        pass
    finally:
        conn.close()
    counts[f"oversized {'chunked' if chunked else 'length'}: " + (f"HTTP {status}" if status else "closed")] += 1


def abuser(args, deadline_wall, q):
    raise_fd_limit()

    async def main():
        deadline = time.monotonic() + (deadline_wall - time.time())
        counts = defaultdict(int)
        tasks = []
        # Spread over a few loopback source addresses, none of them the clients' 127.0.0.1.
        for i in range(args.slow):
            src = f"127.0.0.{2 + i % args.slow_sources}"
            tasks.append(asyncio.ensure_future(slow_body(args, src, deadline, counts)))
            if i % 100 == 99:
                await asyncio.sleep(0.05)
        for i in range(args.oversized):
            await asyncio.sleep(args.duration / (args.oversized + 1))
            tasks.append(asyncio.ensure_future(oversized_body(args, deadline, counts, chunked=i % 2 == 1)))
        await asyncio.gather(*tasks)
        return counts

    q.put({"abuse": dict(asyncio.run(main()))})


def pct(xs, p):
    if not xs:
        return float("nan")
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(p / 100 * len(xs)))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--clients", type=int, default=200)
    ap.add_argument("--duration", type=float, default=60)
    ap.add_argument("--procs", type=int, default=4)
    ap.add_argument("--slow", type=int, default=2000)
    ap.add_argument("--slow-sources", type=int, default=4)
    ap.add_argument("--slow-interval", type=float, default=1.0)
    ap.add_argument("--oversized", type=int, default=4)
    ap.add_argument("--sqlite-path", required=True)
    ap.add_argument("--mysql-host", required=True)
    ap.add_argument("--mysql-port", type=int, required=True)
    ap.add_argument("--mysql-user", required=True)
    ap.add_argument("--mysql-password", required=True)
    ap.add_argument("--mysql-db", required=True)
    ap.add_argument("--ddl-user", help="a MariaDB account that may create a database: the table structure "
                                       "routes change tables there, apart from the database the dump reads")
    ap.add_argument("--ddl-password", default="")
    ap.add_argument("--redis-host", help="a Redis server for the key-browser routes")
    ap.add_argument("--redis-port", type=int)
    ap.add_argument("--redis-password", default="")
    ap.add_argument("--mongo-host", help="the MongoDB peer (its routes join the mix when given)")
    ap.add_argument("--mongo-port", type=int)
    ap.add_argument("--mongo-user")
    ap.add_argument("--mongo-password")
    ap.add_argument("--json", help="also write the figures here")
    ap.add_argument("--setup-only", action="store_true", help="log in, save the connections, warm up, stop")
    args = ap.parse_args()
    raise_fd_limit()

    async def prepare():
        conn = await login(args)
        env = await routes.setup(conn, args)
        cookie = conn.cookie
        conn.close()
        return cookie, env

    cookie, env = asyncio.run(prepare())
    if args.setup_only:
        async def warm():
            c = Client(0, args, cookie)
            for name, _, fn in routes.ROUTES:
                if "cancel" in name or "leaves" in name:
                    continue
                verdict = await fn(c, env)
                if verdict != "ok":
                    raise RuntimeError(f"warm-up call {name} failed: {verdict}")
            c.close()
        asyncio.run(warm())
        print(f"set up: {env}")
        return
    start = time.time()
    deadline = start + args.duration
    q = mp.Queue()
    procs = []
    per = [args.clients // args.procs + (1 if i < args.clients % args.procs else 0) for i in range(args.procs)]
    first = 0
    for i, n in enumerate(per):
        procs.append(mp.Process(target=worker, args=(i, first, n, args, cookie, env, deadline, q)))
        first += n
    procs.append(mp.Process(target=abuser, args=(args, deadline, q)))
    for p in procs:
        p.start()
    results = [q.get(timeout=args.duration + 180) for _ in procs]
    for p in procs:
        p.join(timeout=30)
    elapsed = time.time() - start

    lat = defaultdict(list)
    outcomes = defaultdict(lambda: defaultdict(int))
    errors, abuse, sent = [], {}, 0
    for r in results:
        if "abuse" in r:
            abuse = r["abuse"]
            continue
        sent += r["sent"]
        for k, v in r["lat"].items():
            lat[k].extend(v)
        for k, v in r["outcomes"].items():
            for o, n in v.items():
                outcomes[k][o] += n
        errors.extend(r["errors"])

    total = sum(sum(v.values()) for v in outcomes.values())
    n_err = sum(v.get("error", 0) for v in outcomes.values())
    print(f"{args.clients} clients, {elapsed:.1f} s: {sent} requests, {sent / elapsed:.0f} requests/s"
          f" ({total} calls of the mix)")
    print(f"{'route':36} {'calls':>7} {'p50 ms':>8} {'p99 ms':>8}  outcomes")
    for name, _, _ in routes.ROUTES:
        o = outcomes.get(name, {})
        xs = lat.get(name, [])
        print(f"{name:36} {sum(o.values()):7d} {pct(xs, 50) * 1000:8.1f} {pct(xs, 99) * 1000:8.1f}  "
              + ", ".join(f"{k} {v}" for k, v in sorted(o.items())))
    print("slow and oversized bodies: " + ", ".join(f"{k} {v}" for k, v in sorted(abuse.items())))
    print(f"errors: {n_err}")
    for e in errors:
        print("  " + e)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"requests": sent, "calls": total, "seconds": elapsed, "errors": n_err, "abuse": abuse,
                       "routes": {k: {"calls": sum(outcomes[k].values()), "p50": pct(lat[k], 50),
                                      "p99": pct(lat[k], 99)} for k in outcomes}}, f)
    sys.exit(1 if n_err else 0)


if __name__ == "__main__":
    main()
