"""The request mix of bench/load.sh.

Each entry is an async function decorated with @route(name, weight): it makes
one call (or a short exchange) with the client's connection and returns
"ok", or one of the outcomes the mix asks for ("cancelled", "disconnected");
anything else it returns or raises counts as an error. Add a service's routes
by adding functions here; `setup` gets what they need ready once per run
(saved connections, a table) and its result is `env` in every call.
"""
import asyncio
import itertools
import random
from urllib.parse import quote

from client import Conn, envelope

ROUTES = []


def route(name, weight):
    def add(fn):
        ROUTES.append((name, weight, fn))
        return fn
    return add


_ids = itertools.count()


def ok_envelope(status, body):
    env = envelope(status, body)
    if status != 200 or env is None or env.get("code") != 0:
        return f"HTTP {status}: {body[:200]!r}"
    return "ok"


async def setup(conn, args):
    """Runs once on a logged-in connection; returns the env the routes read."""
    env = {}
    # Kept from an earlier phase of the same run (load.sh sets up, measures, then loads).
    st, _, b = await conn.request("GET", "/api/v1/connections")
    listed = (envelope(st, b) or {}).get("data") or []
    have = {c.get("name"): c.get("id") for c in listed if isinstance(c, dict)}
    sqlite_body = {"name": "load-sqlite", "type": "sqlite", "host": args.sqlite_path}
    mysql_body = {"name": "load-mysql", "type": "mysql", "host": args.mysql_host, "port": args.mysql_port,
                  "username": args.mysql_user, "password": args.mysql_password, "database": args.mysql_db}
    for key, body in (("sqlite", sqlite_body), ("mysql", mysql_body)):
        if body["name"] in have:
            env[key] = have[body["name"]]
            continue
        st, _, b = await conn.request("POST", "/api/v1/connections", body)
        made = envelope(st, b)
        if st != 200 or not made or made.get("code") != 0:
            raise RuntimeError(f"saving the {key} connection: {b[:300]!r}")
        cid = made["data"]["id"]
        st, _, b = await conn.request("POST", f"/api/v1/connections/{cid}/connect", {})
        if ok_envelope(st, b) != "ok":
            raise RuntimeError(f"connecting {key}: {b[:300]!r}")
        env[key] = cid
    env["mysql_db"] = args.mysql_db
    if getattr(args, "mongo_host", None):
        # Saved, not connected: the first MongoDB call connects it.
        name = "load-mongo"
        if name in have:
            env["mongo"] = have[name]
        else:
            st, _, b = await conn.request("POST", "/api/v1/connections", {
                "name": name, "type": "mongodb", "host": args.mongo_host, "port": args.mongo_port,
                "username": args.mongo_user, "password": args.mongo_password})
            made = envelope(st, b)
            if st != 200 or not made or made.get("code") != 0:
                raise RuntimeError(f"saving the MongoDB connection: {b[:300]!r}")
            env["mongo"] = made["data"]["id"]
        st, _, b = await conn.request("POST", f"/api/v1/connections/{env['mongo']}/mongo/command", {
            "database": "load", "command": "db.items.deleteMany(); db.items.insertMany([" +
            ", ".join(f"{{n: {i}, name: 'item {i}', at: ISODate('2024-01-02T03:04:05Z')}}" for i in range(200)) + "])"})
        if ok_envelope(st, b) != "ok":
            raise RuntimeError(f"filling the MongoDB collection: {b[:300]!r}")
    st, _, b = await conn.request("POST", f"/api/v1/connections/{env['sqlite']}/query",
                                  {"sql": "CREATE TABLE IF NOT EXISTS load_t (id INTEGER PRIMARY KEY, v TEXT);"
                                          "INSERT INTO load_t (v) SELECT 'row ' || value FROM generate_series(1, 500)"
                                          " WHERE NOT EXISTS (SELECT 1 FROM load_t)"})
    if ok_envelope(st, b) != "ok":
        # Without the series extension: a recursive CTE does the same.
        st, _, b = await conn.request("POST", f"/api/v1/connections/{env['sqlite']}/query",
                                      {"sql": "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 500)"
                                              " INSERT INTO load_t (v) SELECT 'row ' || n FROM s"})
        if ok_envelope(st, b) != "ok":
            raise RuntimeError(f"filling the SQLite table: {b[:300]!r}")
    if getattr(args, "ddl_user", None):
        await setup_ddl(conn, args, env, have)
    if getattr(args, "redis_host", None):
        await setup_redis(conn, args, env, have)
    return env


async def setup_ddl(conn, args, env, have):
    """The database of the table structure routes (created by an account that
    may), with the table, trigger and view they read; their scratch tables
    come and go there, so the dump of the main database never races them."""
    name = "load-mysql-ddl"
    if name in have:
        env["ddl"] = have[name]
    else:
        st, _, b = await conn.request("POST", "/api/v1/connections", {
            "name": name, "type": "mysql", "host": args.mysql_host, "port": args.mysql_port,
            "username": args.ddl_user, "password": args.ddl_password})
        made = envelope(st, b)
        if st != 200 or not made or made.get("code") != 0:
            raise RuntimeError(f"saving the structure routes' connection: {b[:300]!r}")
        env["ddl"] = made["data"]["id"]
        st, _, b = await conn.request("POST", f"/api/v1/connections/{env['ddl']}/connect", {})
        if ok_envelope(st, b) != "ok":
            raise RuntimeError(f"connecting the structure routes' connection: {b[:300]!r}")
    env["ddl_db"] = "load_ddl"
    st, _, b = await conn.request("POST", f"/api/v1/connections/{env['ddl']}/query", {
        "sql": "CREATE DATABASE IF NOT EXISTS load_ddl;"
               "CREATE TABLE IF NOT EXISTS load_ddl.load_ddl (id int AUTO_INCREMENT PRIMARY KEY, v varchar(40)"
               " CHARACTER SET utf8mb4, parent int, KEY (parent));"
               "CREATE OR REPLACE VIEW load_ddl.load_ddl_v AS SELECT id, v FROM load_ddl.load_ddl"})
    if ok_envelope(st, b) != "ok":
        raise RuntimeError(f"creating the structure routes' table: {b[:300]!r}")
    st, _, b = await conn.request("GET", _ddl(env, "/tables/load_ddl/triggers"))
    if ok_envelope(st, b) == "ok" and not envelope(st, b)["data"]:
        st, _, b = await conn.request("POST", _ddl(env, "/tables/load_ddl/triggers"), {
            "name": "load_ddl_tr", "timing": "BEFORE", "event": "INSERT",
            "statement": "BEGIN SET NEW.v = CONCAT('t;', NEW.v); END"})
        if ok_envelope(st, b) != "ok":
            raise RuntimeError(f"creating the structure routes' trigger: {b[:300]!r}")


async def setup_redis(conn, args, env, have):
    """The Redis key browser's connection (connected by its first use) and keys."""
    name = "load-redis"
    if name in have:
        env["redis"] = have[name]
    else:
        st, _, b = await conn.request("POST", "/api/v1/connections",
                                      {"name": name, "type": "redis", "host": args.redis_host,
                                       "port": args.redis_port, "password": args.redis_password})
        made = envelope(st, b)
        if st != 200 or not made or made.get("code") != 0:
            raise RuntimeError(f"saving the redis connection: {b[:300]!r}")
        env["redis"] = made["data"]["id"]
    for db in (0, 1):
        for i in range(0, 300, 50):
            line = "MSET " + " ".join(f"load:k:{j} v{j}" for j in range(i, i + 50))
            st, _, b = await conn.request("POST", f"/api/v1/connections/{env['redis']}/redis/command",
                                          {"command": line, "db": db})
            if ok_envelope(st, b) != "ok":
                raise RuntimeError(f"filling redis db {db}: {b[:300]!r}")


def run_ok(status, body):
    """A console run's reply: every statement succeeded."""
    verdict = ok_envelope(status, body)
    return verdict


@route("GET /connections", 3)
async def list_connections(c, env):
    return ok_envelope(*_sb(await c.conn.request("GET", "/api/v1/connections")))


@route("POST /query sqlite", 4)
async def console_sqlite(c, env):
    lo = random.randint(0, 450)
    return run_ok(*_sb(await c.conn.request(
        "POST", f"/api/v1/connections/{env['sqlite']}/query",
        {"sql": f"SELECT id, v FROM load_t WHERE id > {lo} ORDER BY id LIMIT 50"})))


@route("POST /query mysql", 4)
async def console_mysql(c, env):
    n = random.randint(10, 300)
    return run_ok(*_sb(await c.conn.request(
        "POST", f"/api/v1/connections/{env['mysql']}/query",
        {"sql": f"SELECT seq, seq * 2, CONCAT('v', seq) FROM seq_1_to_{n}", "database": env["mysql_db"]})))


@route("POST /query mysql + cancel", 1)
async def console_mysql_cancel(c, env):
    qid = f"load-{c.index}-{next(_ids)}"
    run = asyncio.ensure_future(c.conn.request(
        "POST", f"/api/v1/connections/{env['mysql']}/query",
        {"sql": "SELECT SLEEP(5) /* load-cancel */", "queryId": qid, "database": env["mysql_db"]}))
    side = c.side_conn()
    # Cancel once the run is registered (it may wait for a pooled connection
    # first); an early cancel finds nothing and says so.
    said_cancelled = False
    for _ in range(300):
        await asyncio.sleep(0.05)
        if run.done():
            break
        st, _, b = await side.request("POST", f"/api/v1/connections/{env['mysql']}/query/cancel", {"queryId": qid})
        e = envelope(st, b)
        if st != 200 or not e or e.get("code") != 0:
            run.cancel()
            return f"cancel: HTTP {st}: {b[:200]!r}"
        if e["data"].get("cancelled"):
            said_cancelled = True
            break
    st, _, b = await run
    e = envelope(st, b)
    if e and (e.get("data") or {}).get("detail") == "context canceled":
        return "cancelled"
    return f"run (cancel said {said_cancelled}) answered HTTP {st}: {b[:200]!r}"


@route("POST /query mysql, client leaves", 1)
async def console_mysql_disconnect(c, env):
    await c.conn.send("POST", f"/api/v1/connections/{env['mysql']}/query",
                      b'{"sql":"SELECT SLEEP(5) /* load-leave */"}')
    await asyncio.sleep(random.uniform(0.05, 0.3))
    c.conn.close()
    return "disconnected"


@route("GET /query/history", 3)
async def history_pages(c, env):
    st, _, b = await c.conn.request("GET", "/api/v1/query/history?limit=20")
    verdict = ok_envelope(st, b)
    if verdict != "ok":
        return verdict
    nxt = (envelope(st, b).get("data") or {}).get("nextCursor")
    if nxt is not None:
        return ok_envelope(*_sb(await c.conn.request("GET", f"/api/v1/query/history?limit=20&cursor={nxt}")))
    return "ok"


@route("POST+PUT /query/favorites", 2)
async def saved_query_writes(c, env):
    n = next(_ids)
    st, _, b = await c.conn.request("POST", "/api/v1/query/favorites",
                                    {"name": f"load {c.index} {n}", "sql": f"SELECT {n}", "connectionId": env["sqlite"]})
    verdict = ok_envelope(st, b)
    if verdict != "ok":
        return verdict
    fid = (envelope(st, b).get("data") or {}).get("id")
    if fid is None:
        return "ok"
    return ok_envelope(*_sb(await c.conn.request("PUT", f"/api/v1/query/favorites/{fid}",
                                                 {"name": f"load {c.index} {n} renamed", "sql": f"SELECT {n} + 1"})))


@route("GET /activity?search", 2)
async def activity_search(c, env):
    word = random.choice(["SELECT", "seq", "load", "query", "connect"])
    return ok_envelope(*_sb(await c.conn.request("GET", f"/api/v1/activity?search={word}&limit=20")))


def _redis(env, tail):
    return f"/api/v1/connections/{env['redis']}/redis{tail}"


# The Redis routes, on database 0 (the shared connections) and 1 (a
# connection reserved per request); without a Redis server they are skipped.
@route("GET /redis/keys", 2)
async def redis_keys(c, env):
    if "redis" not in env:
        return "ok"
    db = random.choice((0, 1))
    st, _, b = await c.conn.request("GET", _redis(env, f"/keys?db={db}&pattern=load:k:*&count=100"))
    verdict = ok_envelope(st, b)
    if verdict != "ok":
        return verdict
    cursor = envelope(st, b)["data"]["cursor"]
    if cursor:
        return ok_envelope(*_sb(await c.conn.request(
            "GET", _redis(env, f"/keys?db={db}&pattern=load:k:*&count=100&cursor={cursor}"))))
    return "ok"


@route("GET /redis/key", 2)
async def redis_key(c, env):
    if "redis" not in env:
        return "ok"
    return ok_envelope(*_sb(await c.conn.request(
        "GET", _redis(env, f"/key?db={random.choice((0, 1))}&key=load:k:{random.randint(0, 299)}"))))


@route("PUT /redis/key hash", 1)
async def redis_hash_rewrite(c, env):
    if "redis" not in env:
        return "ok"
    fields = {f"f{i}": random.randint(0, 10 ** 12) for i in range(20)}
    return ok_envelope(*_sb(await c.conn.request(
        "PUT", _redis(env, f"/key?db=1&key=load:h:{c.index}"), {"type": "hash", "value": fields})))


@route("POST /redis/command", 2)
async def redis_console(c, env):
    if "redis" not in env:
        return "ok"
    line = random.choice(("INCR load:counter", f"GET load:k:{random.randint(0, 299)}", "MULTI", "CLIENT SETNAME x"))
    return ok_envelope(*_sb(await c.conn.request(
        "POST", _redis(env, "/command"), {"command": line, "db": random.choice((0, 1))})))


@route("POST /mongo/command", 2)
async def mongo_script(c, env):
    if "mongo" not in env:
        return "ok"
    lo = random.randint(0, 190)
    return ok_envelope(*_sb(await c.conn.request(
        "POST", f"/api/v1/connections/{env['mongo']}/mongo/command",
        {"database": "load", "command": f"db.items.find({{n: {{$gte: {lo}}}}}).sort({{n: 1}}).limit(20)\n"
                                        f"db.items.count({{n: {{$lt: {lo}}}}})"})))


@route("POST /mongo/find", 1)
async def mongo_find(c, env):
    if "mongo" not in env:
        return "ok"
    return ok_envelope(*_sb(await c.conn.request(
        "POST", f"/api/v1/connections/{env['mongo']}/mongo/find",
        {"database": "load", "collection": "items", "filter": "{n: {$lt: 50}}", "limit": 50})))


@route("GET /mongo/collections", 1)
async def mongo_collections(c, env):
    if "mongo" not in env:
        return "ok"
    return ok_envelope(*_sb(await c.conn.request(
        "GET", f"/api/v1/connections/{env['mongo']}/mongo/collections?database=load")))


@route("GET /databases mysql", 2)
async def list_databases(c, env):
    return ok_envelope(*_sb(await c.conn.request("GET", f"/api/v1/connections/{env['mysql']}/databases")))


@route("GET /server-info sqlite", 1)
async def server_info(c, env):
    return ok_envelope(*_sb(await c.conn.request("GET", f"/api/v1/connections/{env['sqlite']}/server-info")))


@route("POST /export-sql mysql structure", 1)
async def export_structure(c, env):
    st, _, b = await c.conn.request("POST", f"/api/v1/connections/{env['mysql']}/databases/{env['mysql_db']}/export-sql",
                                    {"structure": True})
    text = b.decode("utf-8", "replace") if isinstance(b, bytes) else b
    if st != 200 or not text.endswith("SET FOREIGN_KEY_CHECKS=1;\n"):
        return f"HTTP {st}: {text[-200:]!r}"
    return "ok"


@route("POST /import-sql mysql", 1)
async def import_script(c, env):
    return ok_envelope(*_sb(await c.conn.request(
        "POST", f"/api/v1/connections/{env['mysql']}/databases/{env['mysql_db']}/import-sql",
        {"sql": "SET @n = 1;\nDO @n + 1;\nSELECT @n"})))


@route("GET /transfers/tasks", 2)
async def transfer_tasks(c, env):
    return ok_envelope(*_sb(await c.conn.request("GET", "/api/v1/transfers/tasks?limit=20")))


@route("GET /transfers/conn/:id/databases", 1)
async def transfer_database_picker(c, env):
    # The picker borrows the registry's open pool of the connected MariaDB connection.
    return ok_envelope(*_sb(await c.conn.request("GET", f"/api/v1/transfers/connections/{env['mysql']}/databases")))


@route("GET /tables/:table/data sqlite", 3)
async def table_grid_sqlite(c, env):
    page = random.randint(1, 10)
    flt = '[{"field":"id","operator":">","value":%d}]' % random.randint(0, 200)
    return ok_envelope(*_sb(await c.conn.request(
        "GET", f"/api/v1/connections/{env['sqlite']}/databases/main/tables/load_t/data"
               f"?page={page}&pageSize=20&sortField=v&sortOrder=DESC&filters={quote(flt)}")))


@route("GET /tables/:table/schema sqlite", 1)
async def table_schema_sqlite(c, env):
    return ok_envelope(*_sb(await c.conn.request(
        "GET", f"/api/v1/connections/{env['sqlite']}/databases/main/tables/load_t/schema")))


@route("GET /tables mysql", 1)
async def table_list_mysql(c, env):
    return ok_envelope(*_sb(await c.conn.request(
        "GET", f"/api/v1/connections/{env['mysql']}/databases/{env['mysql_db']}/tables")))


def _ddl(env, tail=""):
    return f"/api/v1/connections/{env['ddl']}/databases/{env['ddl_db']}{tail}"


# The table structure routes on MariaDB, in their own database: previews
# (cheap, repeatable, they run nothing), the catalogue reads, and changes,
# each on a scratch table or view of its own that the same call drops again.
# Without --ddl-user they are skipped.
@route("POST /tables preview mysql", 2)
async def ddl_create_preview(c, env):
    if "ddl" not in env:
        return "ok"
    return ok_envelope(*_sb(await c.conn.request("POST", _ddl(env, "/tables"), {
        "name": f"load preview {c.index}", "engine": "InnoDB", "charset": "utf8mb4", "comment": "it's",
        "preview": True, "columns": [
            {"name": "id", "type": "bigint unsigned", "primaryKey": True, "autoIncrement": True},
            {"name": "at", "type": "timestamp", "nullable": True, "defaultType": "expression",
             "default": "CURRENT_TIMESTAMP", "onUpdateCurrentTimestamp": True},
            {"name": "kind", "type": "ENUM('a,b','c')", "default": "c", "collation": "utf8mb4_bin"}]})))


@route("PUT /tables/:table/columns/:column preview mysql", 1)
async def ddl_modify_preview(c, env):
    if "ddl" not in env:
        return "ok"
    # Reads the column's current state first, then only answers the statement.
    return ok_envelope(*_sb(await c.conn.request("PUT", _ddl(env, "/tables/load_ddl/columns/v"), {
        "type": "varchar(80)", "nullable": True, "newName": "v2", "after": "id", "preview": True})))


@route("GET /tables/:table/ddl + foreign-keys + triggers mysql", 2)
async def ddl_reads(c, env):
    if "ddl" not in env:
        return "ok"
    tail = random.choice(("/tables/load_ddl/ddl", "/tables/load_ddl/foreign-keys", "/tables/load_ddl/triggers",
                          "/views/load_ddl_v/definition"))
    return ok_envelope(*_sb(await c.conn.request("GET", _ddl(env, tail))))


@route("POST /tables … DELETE /tables/:table mysql", 1)
async def ddl_scratch_table(c, env):
    if "ddl" not in env:
        return "ok"
    name = f"load_ddl_s{c.index}_{next(_ids)}"
    steps = [
        ("POST", "/tables", {"name": name, "columns": [{"name": "id", "type": "int", "primaryKey": True},
                                                      {"name": "v", "type": "varchar(20)", "nullable": True}]}),
        ("POST", f"/tables/{name}/columns", {"name": "n", "type": "int", "nullable": True, "defaultType": "null"}),
        ("POST", f"/tables/{name}/indexes", {"name": "ix_n", "columns": ["n", "v"]}),
        ("PUT", f"/tables/{name}/options", {"comment": "scratch"}),
    ]
    verdict = "ok"
    for method, tail, body in steps:
        verdict = ok_envelope(*_sb(await c.conn.request(method, _ddl(env, tail), body)))
        if verdict != "ok":
            break
    dropped = ok_envelope(*_sb(await c.conn.request("DELETE", _ddl(env, f"/tables/{name}"))))
    return verdict if verdict != "ok" else dropped


@route("POST /views … DELETE /views/:view mysql", 1)
async def ddl_scratch_view(c, env):
    if "ddl" not in env:
        return "ok"
    # Each runs USE on a session of its own that is closed afterwards.
    name = f"load_ddl_v{c.index}_{next(_ids)}"
    verdict = ok_envelope(*_sb(await c.conn.request("POST", _ddl(env, "/views"), {
        "name": name, "definition": "SELECT id, v FROM load_ddl.load_ddl WHERE id > 10"})))
    if verdict != "ok":
        return verdict
    return ok_envelope(*_sb(await c.conn.request("DELETE", _ddl(env, f"/views/{name}"))))


def _sb(reply):
    st, _, body = reply
    return st, body
