/*
 * Implements the MySQL side of the database layer on the MariaDB/MySQL client library: connecting,
 * running text and prepared statements, streaming their rows, and writing arguments into statement
 * text. A pool gets connections from the connector; each one runs a single statement at a time and
 * stays busy until that statement's rows are closed. Blocking calls follow one pattern: check
 * readiness, arm a kill guard for the context, call the library, ask whether the context ended,
 * and only then look at the library's own error. The guard and a detached kill thread share a
 * small locked record, so a deadline can stop a statement that blocks another thread. A connection
 * that saw a kill or a broken link reports itself unhealthy and takes no further statements.
 */
#include "sqldb/mysql.hpp"

#include <mysql.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>
#include <thread>

namespace korvane::sqldb {
namespace {

// Authentication plugins the client agrees to use when the server asks for one;
// mysql_clear_password is not on the list. SetOptions hands it over before the connect starts.
constexpr const char* kAllowedAuth = "mysql_native_password,caching_sha2_password,client_ed25519,sha256_password";
// After KILL QUERY, how long the statement may take to give up before the
// socket is cut under it.
constexpr auto kKillGrace = 2s;
// Bounds the second connection KillJob opens to send KILL QUERY. It is spent before kKillGrace
// starts to run.
constexpr auto kKillConnectTimeout = 5s;

// Arguments written into the statement with the session's own escaping, which
// follows its character set and NO_BACKSLASH_ESCAPES.
Result<std::string> InterpolateOn(MYSQL* m, std::string_view sql, std::span<const Arg> args) {
  // The status flags are read for each call because the session's SQL mode can change between
  // statements, and with it the meaning of a backslash inside quotes.
  const bool nbe = m->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES;
  return InterpolateParams(sql, args, nbe, [m](std::string_view v) {
    // At worst each byte becomes two, plus the terminating NUL the library writes, so a 3-byte
    // value needs room for 7. The value a'b escapes to 4 bytes, and the resize to n cuts off the
    // rest.
    std::string out(v.size() * 2 + 1, '\0');
    const unsigned long n = mysql_real_escape_string(m, out.data(), v.data(), v.size());
    out.resize(n);
    return out;
  });
}
// First size of each string column's buffer in a prepared result. A longer value is not lost:
// StmtRows::Next grows the buffer and fetches that column again.
constexpr size_t kInitialStringBuffer = 256;
// Closing a result early reads the rest of it; past this long the statement
// is killed instead (KILL QUERY, the link cut if that does not end it) and
// the connection is discarded, so a huge unread result never holds the
// caller for minutes.
constexpr auto kDrainBudget = 2s;

// mysql_library_init must not run on two threads at once, so call_once guards it. Both OpenMySQL
// and RawConnect call this, whichever comes first; later calls do nothing.
void LibraryInit() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Maps a native error number to the layer's own kind. Numbers from 2000 up are raised by the
// client library, the lower ones by the server. A number not listed becomes kUnknown, and callers
// can still read it through MySQLErrorNumber.
ErrorCode KindOf(unsigned no) {
  switch (no) {
    case 1044:
    case 1045:
    case 1142:
    case 1143:
    case 1227: return ErrorCode::kPermissionDenied;
    case 1049:
    case 1146: return ErrorCode::kNotFound;
    case 1062: return ErrorCode::kAlreadyExists;
    case 2002:
    case 2003:
    case 2005:
    case 2006:
    case 2013:
    case 2026:
    case 2055: return ErrorCode::kUnavailable;
    default: return ErrorCode::kUnknown;
  }
}

// Errors after which the link is in an unknown state.
bool Fatal(unsigned no) {
  // This list differs from the kUnavailable group in KindOf on purpose of use: 2002, 2003 and 2005
  // are unavailable but not listed here, while 2014, 2027 and 2000 are fatal although KindOf gives
  // kUnknown. A new code may have to go into both.
  return no == 2006 || no == 2013 || no == 2014 || no == 2026 || no == 2055 || no == 2027 || no == 2000;
}

// Builds every MySQL error in one shape. Null state or text is replaced, so the formatting never
// sees a null pointer, and the number and SQLSTATE are also attached as native values, which
// MySQLErrorNumber reads back.
Error MakeError(unsigned no, const char* state, const char* msg) {
  const char* sqlstate = state ? state : "HY000";
  return Error(KindOf(no), FormatMySQLError(no, sqlstate, msg ? msg : "")).WithNative(static_cast<int>(no), sqlstate);
}

// Types whose bytes may be raw binary. ColumnsOf needs this test beside the character set because
// numeric and temporal columns report the binary character set too. DECIMAL, JSON, ENUM and SET
// are left out and therefore always come back as text, never as a blob.
bool IsStringType(int t) {
  switch (t) {
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_GEOMETRY:
    case MYSQL_TYPE_BIT: return true;
    default: return false;
  }
}

// Copies the metadata into owned strings, since the field array belongs to the result:
// StmtRows::Open frees that result right after this call. A null table name becomes an empty
// string.
std::vector<Column> ColumnsOf(MYSQL_FIELD* f, unsigned n) {
  std::vector<Column> cols(n);
  for (unsigned i = 0; i < n; ++i) {
    Column& c = cols[i];
    c.name.assign(f[i].name, f[i].name_length);
    c.table.assign(f[i].table ? f[i].table : "", f[i].table ? f[i].table_length : 0);
    c.mysql_type = f[i].type;
    c.charsetnr = f[i].charsetnr;
    c.flags = f[i].flags;
    c.decimals = f[i].decimals;
    c.length = f[i].length;
    c.binary = IsBinaryCharset(f[i].charsetnr) && IsStringType(f[i].type);
    c.type_name = MySQLTypeName(f[i].type, f[i].flags, f[i].charsetnr);
  }
  return cols;
}

// ---- killing a running statement ----

// Shared between a connection and the context callbacks that may kill its
// statement from another thread. `gen` names the operation in progress so a
// late callback never hits a later one.
struct KillTarget {
  // Guards the fields below that change after construction. Both the kill thread and the thread
  // running the statement take it.
  std::mutex mu;
  // Notified when an operation is disarmed, so a KillJob in its grace period stops waiting at
  // once.
  std::condition_variable cv;
  // The connection's socket, or -1 once the connection is being destroyed. KillJob shuts it down
  // only while it holds the mutex and the number is not negative.
  int fd = -1;
  unsigned long thread_id = 0;
  // Raised when a guard is armed and again when it is disarmed. If arming gives 5, disarming makes
  // it 6 and the next operation runs as 7, so a callback holding 5 matches nothing.
  uint64_t gen = 0;
  bool armed = false;
  bool fired = false;
  // Set once any kill started: that job may still reach the server, so the
  // connection must never serve another statement.
  bool poisoned = false;
  // Login data for the extra connection that sends the kill. Shared ownership keeps it valid for a
  // KillJob that outlives the connection.
  std::shared_ptr<const MySQLOptions> opts;
};

// Declared early because KillJob connects through it; the definition follows with the connecting
// code.
Result<MYSQL*> RawConnect(const MySQLOptions& o, const ContextPtr& ctx, std::chrono::milliseconds bound);

// Runs on its own detached thread. It first asks the server to end the statement over a second
// connection, and if the blocked call still has not returned, shuts the socket down. The shared
// pointer keeps the record alive even if the connection is destroyed meanwhile.
void KillJob(std::shared_ptr<KillTarget> t, uint64_t gen) {
  unsigned long id;
  {
    std::lock_guard lock(t->mu);
    if (!t->armed || t->gen != gen) return;
    // Copied out so the lock is not held during the connect below, which can take up to
    // kKillConnectTimeout. Holding it would block the thread that wants to disarm the finished
    // operation.
    id = t->thread_id;
  }
  bool killed = false;
  auto ctx = Context::WithTimeout(Context::Background(), kKillConnectTimeout);
  // A failed connect is not reported: killed stays false, the grace wait is skipped, and the code
  // goes straight on to cutting the link.
  if (auto k = RawConnect(*t->opts, ctx, std::chrono::duration_cast<std::chrono::milliseconds>(kKillConnectTimeout))) {
    std::string sql = "KILL QUERY " + std::to_string(id);
    killed = mysql_real_query(*k, sql.data(), sql.size()) == 0;
    mysql_close(*k);
  }
  std::unique_lock lock(t->mu);
  // The predicate is checked before the first wait, so an operation that has already ended costs
  // no time here. Otherwise the wait lasts at most kKillGrace, and the state is tested again under
  // the same lock before the shutdown.
  if (killed) t->cv.wait_for(lock, kKillGrace, [&] { return !t->armed || t->gen != gen; });
  // Still blocked (or the kill failed): cut the link so the call returns.
  if (t->armed && t->gen == gen && t->fd >= 0) ::shutdown(t->fd, SHUT_RDWR);
}

// Scope guard for one blocking operation. Constructing it opens a new generation and registers for
// the end of the context; disarming or destroying it closes that generation. Rows take the guard
// over by move, so it covers the streaming as well as the statement that started it.
class Armed {
 public:
  Armed() = default;
  Armed(std::shared_ptr<KillTarget> t, const ContextPtr& ctx) : t_(std::move(t)) {
    uint64_t g;
    {
      std::lock_guard lock(t_->mu);
      // The new generation must be in place before OnDone registers the callback below, since a
      // context that has already ended may fire with it straight away.
      g = ++t_->gen;
      t_->armed = true;
      t_->fired = false;
    }
    gen_ = g;
    if (ctx == Context::Background()) return;  // never ends
    // The callback captures the shared record and the generation, not this object, so moving the
    // guard into a rows object does not leave it with a dangling pointer.
    reg_ = ctx->OnDone([t = t_, g] { Fire(t, g); });
  }
  /// Kills the guarded statement now (as a deadline would).
  void KillNow() {
    if (t_) Fire(t_, gen_);
  }
  Armed(Armed&&) = default;
  Armed& operator=(Armed&& o) noexcept {
    // Ends whatever this guard covered before taking over the other one. Afterwards the moved-from
    // guard holds no record, so its destructor disarms nothing.
    Disarm();
    t_ = std::move(o.t_);
    reg_ = std::move(o.reg_);
    gen_ = o.gen_;
    return *this;
  }
  ~Armed() { Disarm(); }
  static void Fire(const std::shared_ptr<KillTarget>& t, uint64_t g) {
    {
      std::lock_guard lock(t->mu);
      // Lets through one kill per generation. A deadline and a spent drain budget can both arrive
      // here, and the second finds fired set and returns.
      if (!t->armed || t->gen != g || t->fired) return;
      t->fired = true;
      // Set before the thread starts, so Healthy already answers false while the kill is still on
      // its way. Disarm clears armed but leaves this flag set.
      t->poisoned = true;
    }
    // Often called on the thread that ended a context: do the network work
    // elsewhere.
    std::thread(KillJob, t, g).detach();
  }
  /// Ends the guarded operation; true when a kill was started for it.
  bool Disarm() {
    // The registration goes first, and without the mutex held, because the callback takes that
    // same mutex in Fire.
    reg_.Reset();
    if (!t_) return false;
    bool fired;
    {
      std::lock_guard lock(t_->mu);
      fired = t_->fired;
      t_->armed = false;
      // Together with clearing armed, this makes a KillJob that is still connecting or waiting see
      // that its operation is over, so it does not shut the socket down.
      ++t_->gen;
    }
    t_->cv.notify_all();
    // Dropping the record makes Disarm repeatable: a second call, such as the one from the
    // destructor, returns false. A caller that needs the answer must take it from the first call.
    t_.reset();
    return fired;
  }
  bool fired() const {
    if (!t_) return false;
    std::lock_guard lock(t_->mu);
    return t_->fired;
  }

 private:
  std::shared_ptr<KillTarget> t_;
  Context::Registration reg_;
  uint64_t gen_ = 0;
};

// ---- connecting ----

void SetOptions(MYSQL* m, const MySQLOptions& o, std::chrono::milliseconds bound) {
  std::string cs = o.charset.empty() ? "utf8mb4" : o.charset;
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, cs.c_str());
  unsigned proto = o.unix_socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &proto);
  unsigned off = 0;
  // With LOCAL INFILE off, the client does not send a local file when a server asks for one.
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &off);
  my_bool no = 0;
  // A silent reconnect would drop session state such as an open transaction, and would give the
  // session a new thread id, while KillTarget keeps the id read at construction.
  mysql_optionsv(m, MYSQL_OPT_RECONNECT, &no);
  mysql_optionsv(m, MYSQL_ENABLE_CLEARTEXT_PLUGIN, &no);
  mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, kAllowedAuth);
  // Only the library's own limit, rounded up. RawConnect keeps the exact bound itself, in its
  // loop.
  unsigned secs = static_cast<unsigned>(std::max<int64_t>(1, (bound.count() + 999) / 1000));
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &secs);
  if (o.read_timeout.count() > 0) {
    unsigned r = static_cast<unsigned>(std::max<int64_t>(1, (o.read_timeout.count() + 999) / 1000));
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &r);
  }
  if (o.write_timeout.count() > 0) {
    unsigned w = static_cast<unsigned>(std::max<int64_t>(1, (o.write_timeout.count() + 999) / 1000));
    mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &w);
  }
  if (o.use_tls) {
    // TLS is enforced, so a server that does not offer it fails the connect instead of leaving the
    // link in plain text. tls_skip_verify drops only the check of the certificate, not the
    // encryption.
    my_bool yes = 1;
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &yes);
    my_bool verify = o.tls_skip_verify ? 0 : 1;
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }
  // Prepares the handle for the _start and _cont calls used by RawConnect; the 0 selects the
  // library's default stack size for them.
  mysql_optionsv(m, MYSQL_OPT_NONBLOCK, 0);
}

// Connects with the non-blocking API so the context can stop the TCP
// connect, the handshake and the authentication at any point.
Result<MYSQL*> RawConnect(const MySQLOptions& o, const ContextPtr& ctx, std::chrono::milliseconds bound) {
  LibraryInit();
  if (auto st = ctx->Check(); !st) return std::unexpected(st.error());
  // The earlier of the caller's bound and the context's deadline wins. With a bound of 5 s and a
  // context ending in 2 s, the loop gives up after 2 s, and ctx_bounds makes it report a deadline
  // error rather than a connect time-out.
  auto deadline = std::chrono::steady_clock::now() + bound;
  bool ctx_bounds = false;  // the caller's deadline comes first
  if (auto d = ctx->Deadline(); d && *d < deadline) {
    deadline = *d;
    ctx_bounds = true;
  }
  MYSQL* m = mysql_init(nullptr);
  if (!m) return Fail(ErrorCode::kInternal, "mysql: out of memory");
  SetOptions(m, o, bound);
  MYSQL* ret = nullptr;
  const char* host = o.unix_socket.empty() ? o.host.c_str() : "localhost";
  const char* db = o.database.empty() ? nullptr : o.database.c_str();
  const char* sock = o.unix_socket.empty() ? nullptr : o.unix_socket.c_str();
  // CLIENT_MULTI_RESULTS lets a CALL return several result sets. CLIENT_MULTI_STATEMENTS is not
  // requested here. A non-zero status is the set of events the library wants to wait for; zero
  // means the attempt is over, with ret null on failure.
  int status = mysql_real_connect_start(&ret, m, host, o.user.c_str(), o.password.c_str(), db,
                                        o.unix_socket.empty() ? o.port : 0, sock, CLIENT_MULTI_RESULTS);
  // The library's own time-out for the current wait, when it asked for one.
  auto lib_deadline = std::chrono::steady_clock::time_point::max();
  // Has to run after each _start or _cont call, as every new status can carry its own time-out.
  // Without the time-out bit the limit goes to max, so the min with the overall deadline below
  // ignores it.
  auto set_lib_deadline = [&] {
    lib_deadline = (status & MYSQL_WAIT_TIMEOUT)
                       ? std::chrono::steady_clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m))
                       : std::chrono::steady_clock::time_point::max();
  };
  set_lib_deadline();
  while (status) {
    auto now = std::chrono::steady_clock::now();
    if (ctx->Done() || now >= deadline) {
      // Abandon the attempt; the half-open socket is closed with the handle.
      auto err = ctx->Err();
      // The context's error was fetched just above, and the handle is closed on each path out of
      // this block, so nothing is left for the caller to release.
      mysql_close(m);
      if (err) return std::unexpected(*err);
      // The caller's deadline passed a moment before its timer fired.
      if (ctx_bounds) return std::unexpected(DeadlineError());
      return std::unexpected(MakeError(2013, "HY000", "Lost connection to server at 'handshake': connect timed out"));
    }
    int ready = 0;
    if (now >= lib_deadline) {
      // Tells the library that its own wait ran out and lets it decide what to do next; the
      // overall deadline was already tested above.
      ready = MYSQL_WAIT_TIMEOUT;
    } else {
      pollfd p{mysql_get_socket(m), 0, 0};
      if (status & MYSQL_WAIT_READ) p.events |= POLLIN;
      if (status & MYSQL_WAIT_WRITE) p.events |= POLLOUT;
      if (status & MYSQL_WAIT_EXCEPT) p.events |= POLLPRI;
      auto until = std::min(deadline, lib_deadline);
      // The cast truncates, so one is added: 0.4 ms left becomes a wait of 1 ms instead of 0,
      // which would make the loop spin until the deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
      // Short slices so a cancel is seen promptly.
      int wait = static_cast<int>(std::clamp<int64_t>(left, 0, 50));
      // Without a socket there is nothing to poll, so the thread sleeps for the slice and yields
      // 0, the same as a poll that timed out.
      int r = p.fd >= 0 ? ::poll(&p, 1, wait) : (std::this_thread::sleep_for(std::chrono::milliseconds(wait)), 0);
      // Covers a finished slice as well as an interrupted poll. The status is unchanged, so the
      // loop checks the context and both deadlines again and waits for the same events.
      if (r <= 0) continue;
      // A hang-up or socket error counts as readable, so that the library goes on, meets the
      // failure in its own read and reports it.
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) ready |= MYSQL_WAIT_READ;
      if (p.revents & (POLLOUT | POLLERR)) ready |= MYSQL_WAIT_WRITE;
      if (p.revents & POLLPRI) ready |= MYSQL_WAIT_EXCEPT;
    }
    status = mysql_real_connect_cont(&ret, m, ready);
    set_lib_deadline();
  }
  if (!ret) {
    // Number, state and text live in the handle, so the error is built before mysql_close releases
    // them.
    unsigned no = mysql_errno(m);
    Error e = MakeError(no, mysql_sqlstate(m), mysql_error(m));
    mysql_close(m);
    if (!o.unix_socket.empty() && o.link_error && (no == 2013 || no == 2002 || no == 2006)) {
      // For a Unix socket, whatever provides the link may know more than the library's general
      // lost-connection error. Its reason replaces that error if it has one; otherwise the
      // library's is returned.
      if (auto why = o.link_error()) return std::unexpected(*why);
    }
    return std::unexpected(e);
  }
  if (o.keepalive.count() > 0 && o.unix_socket.empty()) {
    int fd = mysql_get_socket(m);
    int one = 1;
    // Truncated to whole seconds with a floor of one: 30500 gives 30, and 400 gives 1. The same
    // number serves as the idle time and as the interval between probes.
    int idle = static_cast<int>(std::max<int64_t>(1, o.keepalive.count() / 1000));
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
  }
  // The caller now owns the handle: MySQLConn closes it in its destructor, KillJob right after the
  // kill.
  return m;
}

// ---- formatting binary-protocol values like the text protocol ----

void AppendTwo(std::string& s, unsigned v) {
  s.push_back(static_cast<char>('0' + v / 10 % 10));
  s.push_back(static_cast<char>('0' + v % 10));
}

// Turns a decoded temporal value into the text the text protocol would send, so callers see the
// same form from both kinds of rows. The fraction is printed with six digits and cut to the
// column's precision: 120000 microseconds with 3 decimals gives .120. A precision of 0 or above 6
// adds no fraction.
std::string FormatTime(const MYSQL_TIME& t, int type, unsigned decimals) {
  std::string s;
  char buf[32];
  if (type == MYSQL_TYPE_TIME) {
    if (t.neg) s.push_back('-');
    // A TIME value can exceed a day and has no day field in its text, so days are folded into the
    // hours: 2 days and 3 hours print as 51. The number may have three digits, which is why
    // AppendTwo is not used for it.
    unsigned long hours = t.hour + static_cast<unsigned long>(t.day) * 24;
    if (hours < 10) s.push_back('0');
    s += std::to_string(hours);
    s.push_back(':');
    AppendTwo(s, t.minute);
    s.push_back(':');
    AppendTwo(s, t.second);
  } else {
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", t.year, t.month, t.day);
    s = buf;
    // A DATE ends here; without this return it would get a time of 00:00:00 appended.
    if (type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_NEWDATE) return s;
    s.push_back(' ');
    AppendTwo(s, t.hour);
    s.push_back(':');
    AppendTwo(s, t.minute);
    s.push_back(':');
    AppendTwo(s, t.second);
  }
  if (decimals > 0 && decimals <= 6) {
    std::snprintf(buf, sizeof buf, ".%06lu", t.second_part);
    s.append(buf, 1 + decimals);
  }
  return s;
}

// ---- result sets ----

class MySQLConn;

/// Text-protocol rows of one statement, streamed from the socket.
class TextRows final : public DriverRows {
 public:
  // Takes the guard over from Query, so a deadline still reaches the statement while its rows are
  // being read.
  TextRows(MySQLConn* c, ContextPtr ctx, Armed armed) : c_(c), ctx_(std::move(ctx)), armed_(std::move(armed)) {}
  ~TextRows() override { (void)Close(); }
  Status Open();  // reads the current result's metadata
  const std::vector<Column>& Columns() const override { return cols_; }
  Result<bool> Next() override;
  Cell Get(int i) const override;
  Result<bool> NextResultSet() override;
  bool HasNextResultSet() const override;
  Status Close() override;

 private:
  // Not owned. The connection has to outlive its rows, since Close and the destructor use it.
  MySQLConn* c_;
  ContextPtr ctx_;
  Armed armed_;
  MYSQL_RES* res_ = nullptr;
  std::vector<Column> cols_;
  std::vector<Kind> kinds_;
  // Current row, in memory of the library. Cells returned by Get point into it, so they hold only
  // until the next fetch.
  MYSQL_ROW row_ = nullptr;
  unsigned long* lengths_ = nullptr;
  bool closed_ = false;
};

// Storage the library writes one column of the current row into. Which member is used depends on
// the bind type chosen in BindResult. The binds hold raw pointers to these members, so the buffers
// must not move between binding and fetching.
struct ColumnBuffer {
  int64_t i = 0;
  double d = 0;
  float f = 0;
  MYSQL_TIME t{};
  std::string s;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
  std::string scratch;  // formatted FLOAT and temporal values
};

/// Binary-protocol rows of a prepared statement, streamed (no store_result).
class StmtRows final : public DriverRows {
 public:
  StmtRows(MySQLConn* c, MYSQL_STMT* st, bool owns, ContextPtr ctx, Armed armed)
      : c_(c), st_(st), owns_(owns), ctx_(std::move(ctx)), armed_(std::move(armed)) {}
  ~StmtRows() override { (void)Close(); }
  Status Open();
  const std::vector<Column>& Columns() const override { return cols_; }
  Result<bool> Next() override;
  Cell Get(int i) const override;
  Result<bool> NextResultSet() override;
  bool HasNextResultSet() const override;
  Status Close() override;
  MYSQL_STMT* stmt() const { return st_; }

 private:
  Status BindResult();
  MySQLConn* c_;
  MYSQL_STMT* st_;
  // True when the statement was prepared just for this query, so Close closes it; false when it
  // belongs to a MySQLStmt, which will execute it again.
  bool owns_;
  ContextPtr ctx_;
  Armed armed_;
  std::vector<Column> cols_;
  // One bind per column, at the same index as in bufs_. Each points into its buffer and has to be
  // set again and handed to the library whenever that buffer is reallocated.
  std::vector<MYSQL_BIND> binds_;
  std::vector<ColumnBuffer> bufs_;
  bool has_row_ = false;
  bool closed_ = false;
};

class MySQLStmt;

class MySQLConn final : public DriverConn {
 public:
  // Takes ownership of the connected handle. Socket and thread id are read once, as automatic
  // reconnection is switched off in SetOptions.
  MySQLConn(MYSQL* m, std::shared_ptr<const MySQLOptions> opts) : m_(m), kill_(std::make_shared<KillTarget>()) {
    kill_->fd = mysql_get_socket(m);
    kill_->thread_id = mysql_thread_id(m);
    kill_->opts = std::move(opts);
  }
  ~MySQLConn() override {
    {
      std::lock_guard lock(kill_->mu);
      // Has to happen before mysql_close. Once the socket is closed, the system may give its
      // number to another connection, and a late KillJob would shut that one down.
      kill_->fd = -1;
    }
    mysql_close(m_);
  }

  Driver driver() const override { return Driver::kMySQL; }
  MYSQL* handle() const { return m_; }

  Result<std::unique_ptr<DriverRows>> Query(const ContextPtr& ctx, std::string_view sql,
                                            std::span<const Arg> args) override;
  Result<ExecResult> Exec(const ContextPtr& ctx, std::string_view sql, std::span<const Arg> args) override;
  Result<std::unique_ptr<DriverStmt>> Prepare(const ContextPtr& ctx, std::string_view sql) override;

  Status Ping(const ContextPtr& ctx) override {
    if (auto st = Ready(ctx); !st) return st;
    Armed a(kill_, ctx);
    int rc = mysql_ping(m_);
    // Asked before rc is looked at: a killed call fails with a lost connection or an interrupted
    // query, and the caller should get the context's error instead. A context that ended counts
    // even if the call itself succeeded.
    if (auto e = Ended(a, ctx)) return std::unexpected(*e);
    if (rc != 0) return std::unexpected(ConnError());
    return {};
  }
  /// The session's current database ("" for none). The server reports every
  /// change (session tracking), so a USE inside any statement is seen too.
  std::string_view CurrentDatabase() const { return m_->db ? std::string_view(m_->db) : std::string_view(); }

  // Does nothing when the database is already current, and that test comes before Ready, so it
  // sends nothing even on a busy connection. An empty name means no database at all; falling back
  // to the default is left to SelectMySQLDatabase.
  Status SelectDatabase(const ContextPtr& ctx, std::string_view db) {
    if (CurrentDatabase() == db) return {};
    if (auto st = Ready(ctx); !st) return st;
    Armed a(kill_, ctx);
    int rc = 0;
    if (db.empty()) {
      // No statement deselects a database: logging in again without one does.
      const MySQLOptions& o = *kill_->opts;
      // Logging in again also resets the session: temporary tables, user variables and an open
      // transaction are gone afterwards.
      rc = mysql_change_user(m_, o.user.c_str(), o.password.c_str(), nullptr) ? 1 : 0;
      if (rc != 0) bad_ = true;  // a failed change of user leaves the session unknown
    } else {
      // The view need not end in a NUL, which mysql_select_db expects, so it is copied into a
      // string.
      const std::string name(db);
      rc = mysql_select_db(m_, name.c_str());
    }
    if (auto e = Ended(a, ctx)) return std::unexpected(*e);
    if (rc != 0) return std::unexpected(ConnError());
    return {};
  }
  const std::string& DefaultDatabase() const { return kill_->opts->database; }

  Status Begin(const ContextPtr& ctx, const TxOptions& opts) override {
    const char* level = nullptr;
    switch (opts.isolation) {
      case Isolation::kReadUncommitted: level = "READ UNCOMMITTED"; break;
      case Isolation::kReadCommitted: level = "READ COMMITTED"; break;
      case Isolation::kRepeatableRead: level = "REPEATABLE READ"; break;
      case Isolation::kSerializable: level = "SERIALIZABLE"; break;
      default: break;
    }
    // Without the word SESSION this setting applies to the next transaction only, so it has to be
    // sent before START TRANSACTION. With the default isolation nothing is sent and the session's
    // own level applies.
    if (level) {
      auto r = Exec(ctx, std::string("SET TRANSACTION ISOLATION LEVEL ") + level, {});
      if (!r) return std::unexpected(r.error());
    }
    auto r = Exec(ctx, opts.read_only ? "START TRANSACTION READ ONLY" : "START TRANSACTION", {});
    if (!r) return std::unexpected(r.error());
    return {};
  }
  Status Commit(const ContextPtr& ctx) override {
    auto r = Exec(ctx, "COMMIT", {});
    if (!r) return std::unexpected(r.error());
    return {};
  }
  Status Rollback(const ContextPtr& ctx) override {
    auto r = Exec(ctx, "ROLLBACK", {});
    if (!r) return std::unexpected(r.error());
    return {};
  }
  bool Healthy() const override {
    // poisoned can be set by a thread that ends a context, so it is read under the lock. bad_ is
    // written only by calls on the connection itself.
    std::lock_guard lock(kill_->mu);
    return !bad_ && !kill_->poisoned;
  }
  void MarkBad() override { bad_ = true; }
  Status ResetSession(const ContextPtr&) override {
    // A connection that comes back inside a transaction (a lone BEGIN) is
    // not given to the next caller.
    if (m_->server_status & SERVER_STATUS_IN_TRANS)
      return Fail(ErrorCode::kInternal, "mysql: connection returned inside a transaction");
    return {};
  }
  bool Alive() override {
    // An idle connection has nothing to read; data or EOF means the server
    // closed it (wait_timeout, restart).
    pollfd p{mysql_get_socket(m_), POLLIN, 0};
    // A zero time-out makes this a check without waiting. An error from poll also counts as not
    // alive, since only a result of 0 passes.
    int r = ::poll(&p, 1, 0);
    return r == 0;
  }

  // --- for rows and statements ---
  std::shared_ptr<KillTarget> kill() const { return kill_; }
  // True from a successful execution until EndRows. Rows stream from the socket, so another
  // statement sent in between would meet the unread rest of the result.
  bool busy() const { return busy_; }
  void set_busy(bool b) { busy_ = b; }

  /// The error of the last call on the connection; a broken link marks it bad.
  Error ConnError() {
    unsigned no = mysql_errno(m_);
    // The call failed but the library recorded no number. It is treated as a lost connection,
    // which Fatal also lists, so the connection is not used again.
    if (no == 0) no = 2013;
    if (Fatal(no)) bad_ = true;
    return MakeError(no, mysql_sqlstate(m_),
                     no == 2013 && !*mysql_error(m_) ? "Lost connection to server during query" : mysql_error(m_));
  }
  Error StmtError(MYSQL_STMT* st) {
    unsigned no = mysql_stmt_errno(st);
    // A failure can be recorded on the connection rather than on the statement, so an empty
    // statement error falls back to ConnError.
    if (no == 0) return ConnError();
    if (Fatal(no)) bad_ = true;
    return MakeError(no, mysql_stmt_sqlstate(st), mysql_stmt_error(st));
  }
  /// When the context ended during a guarded call: the statement may have
  /// been killed mid-way, so the session is given up.
  std::optional<Error> Ended(const Armed& a, const ContextPtr& ctx) {
    if (a.fired() || ctx->Done()) {
      // Also reached when the drain budget fired the kill and the context is still running. The
      // connection is then given up, but with no context error to return the result is empty.
      bad_ = true;
      if (auto e = ctx->Err()) return *e;
    }
    return std::nullopt;
  }
  // Gate in front of each new statement. The context comes first, so a caller whose deadline has
  // passed gets that error and not one about the state of the connection.
  Status Ready(const ContextPtr& ctx) {
    if (auto st = ctx->Check(); !st) return st;
    if (busy_) return Fail(ErrorCode::kInternal, "mysql: connection busy: close the open rows first");
    if (!Healthy()) return Fail(ErrorCode::kUnavailable, "mysql: connection is broken");
    return {};
  }

 private:
  Result<std::unique_ptr<DriverRows>> QueryPrepared(const ContextPtr& ctx, std::string_view sql,
                                                    std::span<const Arg> args);
  MYSQL* m_;
  std::shared_ptr<KillTarget> kill_;
  bool bad_ = false;
  bool busy_ = false;
};

// ---- both result protocols ----

// Reads rows with `fetch` (true while it got one) to the end of the result;
// once kDrainBudget is spent the statement is killed, so the rest ends at once.
template <class Fetch>
void DrainWithin(Armed& armed, Fetch&& fetch) {
  const auto until = std::chrono::steady_clock::now() + kDrainBudget;
  size_t k = 0;
  while (fetch()) {
    // The clock is read once per 1024 rows to keep the loop cheap. Past the budget this can run
    // again for later batches, but Fire lets only the first call through.
    if ((++k & 1023) == 0 && std::chrono::steady_clock::now() > until) armed.KillNow();
  }
}

// The end of a closed result: a context that ended meanwhile is the error, a
// kill that fired marks the connection bad, and it takes statements again.
Status EndRows(MySQLConn* c, Armed& armed, const ContextPtr& ctx, Status result) {
  // Ended has to come before Disarm, which drops the record that fired() reads. An error already
  // in result is kept, as it came first.
  if (auto e = c->Ended(armed, ctx); e && result) result = std::unexpected(*e);
  if (armed.Disarm()) c->MarkBad();
  c->set_busy(false);
  return result;
}

// ---- TextRows ----

Status TextRows::Open() {
  // Called for the first result and again by NextResultSet. A field count of 0 means the statement
  // returned no rows, only counts; the columns are then empty, which Exec uses to recognise such a
  // result.
  MYSQL* m = c_->handle();
  if (mysql_field_count(m) == 0) {
    res_ = nullptr;
    cols_.clear();
    kinds_.clear();
    return {};
  }
  // Streams rows instead of storing them all in memory, so the result must be read to its end
  // before the connection can take another statement.
  res_ = mysql_use_result(m);
  if (!res_) {
    if (auto e = c_->Ended(armed_, ctx_)) return std::unexpected(*e);
    return std::unexpected(c_->ConnError());
  }
  unsigned n = mysql_num_fields(res_);
  cols_ = ColumnsOf(mysql_fetch_fields(res_), n);
  kinds_.resize(n);
  for (unsigned i = 0; i < n; ++i) kinds_[i] = cols_[i].binary ? Kind::kBlob : Kind::kText;
  return {};
}

// A null row means either the end or a failure. The context is asked first, then the error number,
// and only when neither reports anything is it the end of the rows.
Result<bool> TextRows::Next() {
  if (closed_ || !res_) return false;
  row_ = mysql_fetch_row(res_);
  if (row_) {
    lengths_ = mysql_fetch_lengths(res_);
    return true;
  }
  lengths_ = nullptr;
  MYSQL* m = c_->handle();
  if (auto e = c_->Ended(armed_, ctx_)) return std::unexpected(*e);
  if (mysql_errno(m) != 0) return std::unexpected(c_->ConnError());
  return false;
}

// A NULL value, or no current row, gives a default cell. The length comes from the library's array
// and not from a terminator, so values with embedded NUL bytes stay whole. The view holds until
// the next fetch.
Cell TextRows::Get(int i) const {
  Cell c;
  if (!row_ || !row_[i]) return c;
  c.kind = kinds_[i];
  c.bytes = std::string_view(row_[i], lengths_[i]);
  return c;
}

Result<bool> TextRows::NextResultSet() {
  if (closed_) return false;
  MYSQL* m = c_->handle();
  if (res_) {
    // Read what is left: the end packet carries the status and warnings.
    while (mysql_fetch_row(res_)) {
    }
    mysql_free_result(res_);
    res_ = nullptr;
  }
  row_ = nullptr;
  // The loop above stops at an error just as it does at the end, so the two are told apart here,
  // before the next result is requested.
  if (mysql_errno(m) != 0) {
    if (auto e = c_->Ended(armed_, ctx_)) return std::unexpected(*e);
    return std::unexpected(c_->ConnError());
  }
  if (!mysql_more_results(m)) return false;
  int rc = mysql_next_result(m);
  if (auto e = c_->Ended(armed_, ctx_)) return std::unexpected(*e);
  // Above 0 is an error, below 0 means no further result, and 0 means one is waiting for Open.
  if (rc > 0) return std::unexpected(c_->ConnError());
  if (rc < 0) return false;
  if (auto st = Open(); !st) return std::unexpected(st.error());
  return true;
}

bool TextRows::HasNextResultSet() const { return !closed_ && mysql_more_results(c_->handle()); }

Status TextRows::Close() {
  if (closed_) return {};
  // Set first so that a second Close, usually from the destructor, returns at once.
  closed_ = true;
  MYSQL* m = c_->handle();
  Status result;
  if (res_) {
    // The library needs the rest of the rows read off the socket before the next statement. A
    // result that takes too long is ended by the kill, at the price of the connection.
    DrainWithin(armed_, [this] { return mysql_fetch_row(res_) != nullptr; });
    mysql_free_result(res_);
    res_ = nullptr;
  }
  // Drain every further result so the connection can take the next statement.
  while (c_->Healthy() && !c_->Ended(armed_, ctx_) && mysql_more_results(m)) {
    int rc = mysql_next_result(m);
    if (rc > 0) {
      result = std::unexpected(c_->ConnError());
      break;
    }
    if (rc < 0) break;
    if (mysql_field_count(m) > 0) {
      if (MYSQL_RES* r = mysql_use_result(m)) {
        while (mysql_fetch_row(r)) {
        }
        mysql_free_result(r);
      }
    }
  }
  return EndRows(c_, armed_, ctx_, std::move(result));
}

// ---- StmtRows ----

Status StmtRows::Open() {
  // Null metadata means a statement without a result set; the columns stay empty and Next returns
  // false. Metadata is needed only to size and type the binds, so it is freed before any row is
  // fetched.
  MYSQL_RES* meta = mysql_stmt_result_metadata(st_);
  cols_.clear();
  binds_.clear();
  bufs_.clear();
  has_row_ = false;
  if (!meta) return {};  // no result set (OK packet)
  unsigned n = mysql_num_fields(meta);
  cols_ = ColumnsOf(mysql_fetch_fields(meta), n);
  mysql_free_result(meta);
  binds_.assign(n, MYSQL_BIND{});
  // Sized before BindResult takes addresses into it; resizing afterwards would leave the binds
  // pointing at freed memory.
  bufs_.resize(n);
  return BindResult();
}

// Picks a buffer per column. Integer types of every width are widened to 64 bits and temporal
// types keep their structure. Everything else, DECIMAL and JSON included, is fetched as a string.
Status StmtRows::BindResult() {
  for (size_t i = 0; i < cols_.size(); ++i) {
    MYSQL_BIND& b = binds_[i];
    ColumnBuffer& buf = bufs_[i];
    b = MYSQL_BIND{};
    b.is_null = &buf.is_null;
    b.length = &buf.length;
    b.error = &buf.error;
    switch (cols_[i].mysql_type) {
      case MYSQL_TYPE_TINY:
      case MYSQL_TYPE_SHORT:
      case MYSQL_TYPE_INT24:
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_LONGLONG:
      case MYSQL_TYPE_YEAR:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &buf.i;
        // The signedness decides how the 64 bits are read back: Get returns a kUint cell for such
        // a column and a kInt cell otherwise.
        b.is_unsigned = (cols_[i].flags & UNSIGNED_FLAG) ? 1 : 0;
        break;
      case MYSQL_TYPE_DOUBLE:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &buf.d;
        break;
      case MYSQL_TYPE_FLOAT:
        b.buffer_type = MYSQL_TYPE_FLOAT;
        b.buffer = &buf.f;
        break;
      case MYSQL_TYPE_DATE:
      case MYSQL_TYPE_NEWDATE:
      case MYSQL_TYPE_TIME:
      case MYSQL_TYPE_DATETIME:
      case MYSQL_TYPE_TIMESTAMP:
        b.buffer_type = static_cast<enum_field_types>(cols_[i].mysql_type);
        b.buffer = &buf.t;
        b.buffer_length = sizeof buf.t;
        break;
      default:
        if (buf.s.size() < kInitialStringBuffer) buf.s.resize(kInitialStringBuffer);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = buf.s.data();
        b.buffer_length = buf.s.size();
        break;
    }
  }
  if (!cols_.empty() && mysql_stmt_bind_result(st_, binds_.data())) return std::unexpected(c_->StmtError(st_));
  return {};
}

Result<bool> StmtRows::Next() {
  if (closed_ || cols_.empty()) return false;
  int rc = mysql_stmt_fetch(st_);
  if (rc == MYSQL_NO_DATA) {
    has_row_ = false;
    if (auto e = c_->Ended(armed_, ctx_)) return std::unexpected(*e);
    return false;
  }
  if (rc == 1) {
    has_row_ = false;
    if (auto e = c_->Ended(armed_, ctx_)) return std::unexpected(*e);
    return std::unexpected(c_->StmtError(st_));
  }
  if (rc == MYSQL_DATA_TRUNCATED) {
    // A value longer than its buffer: grow it, fetch the column again, and
    // keep the bigger buffer for later rows.
    bool rebind = false;
    for (size_t i = 0; i < cols_.size(); ++i) {
      ColumnBuffer& buf = bufs_[i];
      if (!buf.error || binds_[i].buffer_type != MYSQL_TYPE_STRING) continue;
      // The library stores the full length even when it cuts the value. A 1000-byte value in the
      // first 256-byte buffer reports 1000; the buffer grows to that and the column is read again
      // from offset 0.
      buf.s.resize(buf.length);
      MYSQL_BIND one = binds_[i];
      one.buffer = buf.s.data();
      one.buffer_length = buf.s.size();
      // The copied bind still points at the same length, null and error fields, so only the data
      // pointer and size differ from the regular one.
      if (mysql_stmt_fetch_column(st_, &one, static_cast<unsigned>(i), 0)) return std::unexpected(c_->StmtError(st_));
      rebind = true;
    }
    if (rebind) {
      for (size_t i = 0; i < cols_.size(); ++i)
        if (binds_[i].buffer_type == MYSQL_TYPE_STRING) {
          binds_[i].buffer = bufs_[i].s.data();
          binds_[i].buffer_length = bufs_[i].s.size();
        }
      // The library works from its own copy of the binds, so the new addresses must be passed in
      // again; otherwise the next fetch would write into the buffer that resize released.
      if (mysql_stmt_bind_result(st_, binds_.data())) return std::unexpected(c_->StmtError(st_));
    }
  }
  has_row_ = true;
  // Render the values that have no plain cell form now, once per row.
  for (size_t i = 0; i < cols_.size(); ++i) {
    ColumnBuffer& buf = bufs_[i];
    if (buf.is_null) continue;
    if (binds_[i].buffer_type == MYSQL_TYPE_FLOAT) {
      char tmp[32];
      // Gives the shortest text that reads back as the same float, so 0.1 stays 0.1. Widening it
      // to a double first would show 0.10000000149011612.
      auto [p, ec] = std::to_chars(tmp, tmp + sizeof tmp, buf.f);
      buf.scratch.assign(tmp, ec == std::errc() ? p : tmp);
    } else if (binds_[i].buffer == &buf.t) {
      // Temporal columns are recognised by their bind pointing at buf.t, which spares a second
      // list of types. The original type still goes in, because it decides between date, time and
      // both.
      buf.scratch = FormatTime(buf.t, cols_[i].mysql_type, cols_[i].decimals);
    }
  }
  return true;
}

// Views returned here point into this object's buffers, so they hold until the next call to Next.
// FLOAT and temporal columns were rendered into scratch there and come back as text, unlike
// DOUBLE, which keeps its number.
Cell StmtRows::Get(int i) const {
  Cell c;
  if (!has_row_) return c;
  const ColumnBuffer& buf = bufs_[i];
  if (buf.is_null) return c;
  const MYSQL_BIND& b = binds_[i];
  switch (b.buffer_type) {
    case MYSQL_TYPE_LONGLONG:
      if (b.is_unsigned) {
        c.kind = Kind::kUint;
        c.u = static_cast<uint64_t>(buf.i);
      } else {
        c.kind = Kind::kInt;
        c.i = buf.i;
      }
      break;
    case MYSQL_TYPE_DOUBLE:
      c.kind = Kind::kDouble;
      c.d = buf.d;
      break;
    case MYSQL_TYPE_STRING:
      c.kind = cols_[i].binary ? Kind::kBlob : Kind::kText;
      // The length may describe more bytes than the buffer holds, so the smaller of the two bounds
      // the view.
      c.bytes = std::string_view(buf.s.data(), std::min<size_t>(buf.length, buf.s.size()));
      break;
    default:
      c.kind = Kind::kText;
      c.bytes = buf.scratch;
      break;
  }
  return c;
}

Result<bool> StmtRows::NextResultSet() {
  if (closed_) return false;
  // Discards the unread rows of the current result, which the protocol requires before the next
  // one can be requested.
  mysql_stmt_free_result(st_);
  has_row_ = false;
  if (!mysql_more_results(c_->handle())) return false;
  int rc = mysql_stmt_next_result(st_);
  if (auto e = c_->Ended(armed_, ctx_)) return std::unexpected(*e);
  if (rc > 0) return std::unexpected(c_->StmtError(st_));
  if (rc < 0) return false;
  if (auto st = Open(); !st) return std::unexpected(st.error());
  return true;
}

bool StmtRows::HasNextResultSet() const { return !closed_ && mysql_more_results(c_->handle()); }

Status StmtRows::Close() {
  if (closed_) return {};
  closed_ = true;
  Status result;
  // Only a statement with a result set can be fetched from; without columns there is nothing to
  // drain.
  if (has_row_ || !cols_.empty()) {
    DrainWithin(armed_, [this] {
      // A truncated row is still a row, so it must not stop the drain. The buffers are not grown
      // here, since nobody reads these values.
      const int rc = mysql_stmt_fetch(st_);
      return rc == 0 || rc == MYSQL_DATA_TRUNCATED;
    });
  }
  mysql_stmt_free_result(st_);
  while (c_->Healthy() && !c_->Ended(armed_, ctx_) && mysql_more_results(c_->handle())) {
    int rc = mysql_stmt_next_result(st_);
    if (rc > 0) {
      result = std::unexpected(c_->StmtError(st_));
      break;
    }
    if (rc < 0) break;
    mysql_stmt_free_result(st_);
  }
  if (owns_) {
    mysql_stmt_close(st_);
  } else {
    // Leaves the statement prepared on the server, so its MySQLStmt can execute it again with new
    // arguments.
    mysql_stmt_reset(st_);
  }
  return EndRows(c_, armed_, ctx_, std::move(result));
}

// ---- statements ----

struct ParamBinds {
  std::vector<MYSQL_BIND> binds;
  std::vector<int64_t> ints;
  std::vector<double> doubles;
  // char rather than bool, because the elements of a vector of bool have no address to bind.
  std::vector<char> bools;
  std::vector<my_bool> nulls;
};

// Each vector gets its full size before any address is taken, so none moves later. Strings and
// blobs are not copied: their binds point into args, which must therefore outlive the execution as
// well.
void BindParams(std::span<const Arg> args, ParamBinds& p) {
  size_t n = args.size();
  p.binds.assign(n, MYSQL_BIND{});
  p.ints.assign(n, 0);
  p.doubles.assign(n, 0);
  p.bools.assign(n, 0);
  p.nulls.assign(n, 1);
  for (size_t i = 0; i < n; ++i) {
    MYSQL_BIND& b = p.binds[i];
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            b.buffer_type = MYSQL_TYPE_NULL;
            b.is_null = &p.nulls[i];
          } else if constexpr (std::is_same_v<T, bool>) {
            p.bools[i] = v ? 1 : 0;
            b.buffer_type = MYSQL_TYPE_TINY;
            b.buffer = &p.bools[i];
          } else if constexpr (std::is_same_v<T, int64_t>) {
            p.ints[i] = v;
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &p.ints[i];
          } else if constexpr (std::is_same_v<T, uint64_t>) {
            // The bits are kept and is_unsigned says how to read them: 18446744073709551615 is
            // stored as -1 and still reaches the server as the large value.
            p.ints[i] = static_cast<int64_t>(v);
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &p.ints[i];
            b.is_unsigned = 1;
          } else if constexpr (std::is_same_v<T, double>) {
            p.doubles[i] = v;
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &p.doubles[i];
          } else if constexpr (std::is_same_v<T, std::string>) {
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = const_cast<char*>(v.data());
            b.buffer_length = v.size();
          } else {
            b.buffer_type = MYSQL_TYPE_BLOB;
            b.buffer = const_cast<char*>(v.data.data());
            b.buffer_length = v.data.size();
          }
        },
        args[i].value());
  }
}

Error ArgCountError(size_t want, size_t got) {
  return Error(ErrorCode::kInvalidArgument,
               "sql: expected " + std::to_string(want) + " arguments, got " + std::to_string(got));
}

/// Executes a prepared statement under the guard; the result (if any) is
/// left for the caller to stream.
Status ExecuteStmt(MySQLConn* c, MYSQL_STMT* st, std::span<const Arg> args, const Armed& armed, const ContextPtr& ctx) {
  unsigned long n = mysql_stmt_param_count(st);
  // Checked before binding, since the library reads as many binds as the statement has
  // placeholders; a shorter array would be read past its end.
  if (n != args.size()) return std::unexpected(ArgCountError(n, args.size()));
  ParamBinds p;
  if (n > 0) {
    BindParams(args, p);
    if (mysql_stmt_bind_param(st, p.binds.data())) return std::unexpected(c->StmtError(st));
  }
  int rc = mysql_stmt_execute(st);
  if (auto e = c->Ended(armed, ctx)) return std::unexpected(*e);
  if (rc) return std::unexpected(c->StmtError(st));
  return {};
}

// A prepared statement that can be executed many times. It closes its handle in the destructor,
// while the rows it hands out only reset that handle. It must not outlive its connection.
class MySQLStmt final : public DriverStmt {
 public:
  MySQLStmt(MySQLConn* c, MYSQL_STMT* st) : c_(c), st_(st) {}
  ~MySQLStmt() override {
    if (st_) mysql_stmt_close(st_);
  }
  int NumInput() const override { return static_cast<int>(mysql_stmt_param_count(st_)); }

  Result<std::unique_ptr<DriverRows>> Query(const ContextPtr& ctx, std::span<const Arg> args) override {
    if (auto s = c_->Ready(ctx); !s) return std::unexpected(s.error());
    Armed armed(c_->kill(), ctx);
    if (auto s = ExecuteStmt(c_, st_, args, armed, ctx); !s) {
      // Clears the failed execution so the statement can be used again, if the connection is still
      // healthy.
      mysql_stmt_reset(st_);
      return std::unexpected(s.error());
    }
    // Set before Open: if that fails, destroying rows runs Close, and EndRows clears the flag
    // again.
    c_->set_busy(true);
    auto rows = std::make_unique<StmtRows>(c_, st_, false, ctx, std::move(armed));
    if (auto s = rows->Open(); !s) return std::unexpected(s.error());
    return std::unique_ptr<DriverRows>(std::move(rows));
  }

  Result<ExecResult> Exec(const ContextPtr& ctx, std::span<const Arg> args) override {
    auto r = Query(ctx, args);
    if (!r) return std::unexpected(r.error());
    // Read before Close, which resets the statement these counts belong to.
    ExecResult res{static_cast<int64_t>(mysql_stmt_affected_rows(st_)),
                   static_cast<int64_t>(mysql_stmt_insert_id(st_))};
    if (auto s = (*r)->Close(); !s) return std::unexpected(s.error());
    return res;
  }

 private:
  MySQLConn* c_;
  MYSQL_STMT* st_;
};

Result<std::unique_ptr<DriverRows>> MySQLConn::QueryPrepared(const ContextPtr& ctx, std::string_view sql,
                                                             std::span<const Arg> args) {
  // One guard spans preparing, executing and streaming, so the context covers the whole query.
  Armed armed(kill_, ctx);
  MYSQL_STMT* st = mysql_stmt_init(m_);
  if (!st) return Fail(ErrorCode::kInternal, "mysql: out of memory");
  if (mysql_stmt_prepare(st, sql.data(), sql.size())) {
    // Both errors are worked out before the statement is closed, since its message is stored in
    // it.
    auto e = Ended(armed, ctx);
    Error err = e ? *e : StmtError(st);
    mysql_stmt_close(st);
    return std::unexpected(err);
  }
  if (auto s = ExecuteStmt(this, st, args, armed, ctx); !s) {
    mysql_stmt_close(st);
    return std::unexpected(s.error());
  }
  // From here on the rows object owns the statement and the guard, so a failure in Open needs no
  // cleanup of its own.
  busy_ = true;
  auto rows = std::make_unique<StmtRows>(this, st, true, ctx, std::move(armed));
  if (auto s = rows->Open(); !s) return std::unexpected(s.error());
  return std::unique_ptr<DriverRows>(std::move(rows));
}

Result<std::unique_ptr<DriverRows>> MySQLConn::Query(const ContextPtr& ctx, std::string_view sql,
                                                     std::span<const Arg> args) {
  if (auto s = Ready(ctx); !s) return std::unexpected(s.error());
  if (!args.empty()) {
    // Arguments go one of two ways: a statement prepared for this call, at the cost of an extra
    // round trip, or literals written into the text. Rows come back in a matching protocol, so an
    // integer column is a number in the first case and text in the second.
    if (!kill_->opts->interpolate_params) return QueryPrepared(ctx, sql, args);
    auto text = InterpolateOn(m_, sql, args);
    if (!text) return std::unexpected(text.error());
    // Recurses with no arguments, so the finished text is sent as it stands and a question mark
    // inside a value is not taken for a placeholder.
    return Query(ctx, *text, {});
  }
  Armed armed(kill_, ctx);
  int rc = mysql_real_query(m_, sql.data(), sql.size());
  if (auto e = Ended(armed, ctx)) return std::unexpected(*e);
  if (rc) return std::unexpected(ConnError());
  busy_ = true;
  auto rows = std::make_unique<TextRows>(this, ctx, std::move(armed));
  if (auto s = rows->Open(); !s) return std::unexpected(s.error());
  return std::unique_ptr<DriverRows>(std::move(rows));
}

Result<ExecResult> MySQLConn::Exec(const ContextPtr& ctx, std::string_view sql, std::span<const Arg> args) {
  auto r = Query(ctx, sql, args);
  if (!r) return std::unexpected(r.error());
  ExecResult res;
  // Prepared statements count on the statement; text ones (also those with
  // interpolated arguments) on the connection.
  if (auto* sr = dynamic_cast<StmtRows*>(r->get())) {
    // Must be read while the rows are open: Close closes the statement, and the pointer is no
    // longer valid after that.
    res.rows_affected = static_cast<int64_t>(mysql_stmt_affected_rows(sr->stmt()));
    res.last_insert_id = static_cast<int64_t>(mysql_stmt_insert_id(sr->stmt()));
  } else {
    auto fill = [&] {
      res.rows_affected = static_cast<int64_t>(mysql_affected_rows(m_));
      res.last_insert_id = static_cast<int64_t>(mysql_insert_id(m_));
    };
    fill();
    // Walk every result so the counts are the last statement's (CALL).
    for (;;) {
      auto more = (*r)->NextResultSet();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      // Only a result without columns carries counts. For a CALL that returns a SELECT and then
      // its final status, the SELECT is passed over and the status supplies the numbers.
      if ((*r)->Columns().empty()) fill();
    }
  }
  if (auto s = (*r)->Close(); !s) return std::unexpected(s.error());
  return res;
}

Result<std::unique_ptr<DriverStmt>> MySQLConn::Prepare(const ContextPtr& ctx, std::string_view sql) {
  if (auto s = Ready(ctx); !s) return std::unexpected(s.error());
  // Covers the preparation only and ends on return; each later execution arms a guard of its own.
  Armed armed(kill_, ctx);
  MYSQL_STMT* st = mysql_stmt_init(m_);
  if (!st) return Fail(ErrorCode::kInternal, "mysql: out of memory");
  if (mysql_stmt_prepare(st, sql.data(), sql.size())) {
    auto e = Ended(armed, ctx);
    Error err = e ? *e : StmtError(st);
    mysql_stmt_close(st);
    return std::unexpected(err);
  }
  return std::unique_ptr<DriverStmt>(new MySQLStmt(this, st));
}

class MySQLConnector final : public Connector {
 public:
  // The options are made immutable and shared with each connection and its kill record, so a
  // detached KillJob can still log in after the pool is gone.
  explicit MySQLConnector(MySQLOptions o) : opts_(std::make_shared<const MySQLOptions>(std::move(o))) {}
  Driver driver() const override { return Driver::kMySQL; }
  Result<std::unique_ptr<DriverConn>> Connect(const ContextPtr& ctx) override {
    auto m = RawConnect(*opts_, ctx, opts_->connect_timeout);
    if (!m) return std::unexpected(m.error());
    return std::unique_ptr<DriverConn>(new MySQLConn(*m, opts_));
  }

 private:
  std::shared_ptr<const MySQLOptions> opts_;
};

}  // namespace

std::string FormatMySQLError(unsigned number, std::string_view sqlstate, std::string_view message) {
  std::string s = "Error " + std::to_string(number) + " (";
  s.append(sqlstate);
  s += "): ";
  s.append(message);
  return s;
}

// Returns 0 for an error that did not come from MySQL, so callers can compare the result with a
// server error number without testing the source first.
unsigned MySQLErrorNumber(const Error& err) {
  // A MySQL error always carries a SQLSTATE; a SQLite one never does.
  if (err.sqlstate().empty() || err.native() <= 0) return 0;
  return static_cast<unsigned>(err.native());
}

// Scans the statement once, copying quoted text and comments unchanged and replacing each question
// mark outside them. With the argument 5, a=? AND b='?' becomes a=5 AND b='?'. The escape function
// must match the session, and no_backslash_escapes must too, or the scanner and the server would
// disagree on where a quoted string ends.
Result<std::string> InterpolateParams(std::string_view sql, std::span<const Arg> args, bool no_backslash_escapes,
                                      const std::function<std::string(std::string_view)>& escape) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(sql.size() + args.size() * 8);
  size_t next = 0, count = 0;
  auto put = [&](const Arg& a) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            out += "NULL";
          } else if constexpr (std::is_same_v<T, bool>) {
            out += v ? "1" : "0";
          } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
            out += std::to_string(v);
          } else if constexpr (std::is_same_v<T, double>) {
            char buf[32];
            // Shortest text that reads back as the same double: 3.0 prints as 3 and then gets e0
            // appended, while 1e+100 already has an exponent and stays.
            auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
            std::string num(buf, ec == std::errc() ? p : buf);
            // A plain digit string would be read back as DECIMAL: keep it a double.
            if (num.find_first_of("eEn") == std::string::npos) num += "e0";
            out += num;
          } else if constexpr (std::is_same_v<T, std::string>) {
            out += '\'';
            out += escape(v);
            out += '\'';
          } else {
            if (v.data.empty()) {
              out += "''";
            } else {
              out += "X'";
              for (unsigned char c : v.data) {
                // Two digits per byte, high half first: 0x4A is written as 4A. Hex keeps binary
                // data independent of the session's character set and escaping.
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
              }
              out += '\'';
            }
          }
        },
        a.value());
  };
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      // Finds the end of the quoted text, starting behind the opening quote. Everything up to the
      // closing quote is copied as it is, question marks included.
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == '\\' && c != '`' && !no_backslash_escapes) {
          // The backslash and the byte after it are skipped together, so the quote in 'it\'s ?'
          // does not end the string. Inside backticks, or with NO_BACKSLASH_ESCAPES, a backslash
          // is an ordinary character.
          j += 2;
          continue;
        }
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            // A doubled quote stands for one quote inside the string, so the scan goes on behind
            // both.
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // Moves past the closing quote. For unterminated text j can already be at or beyond the end,
      // for example after a trailing backslash, and the min brings it back to n.
      j = std::min(j + 1, n);
      out.append(sql.substr(i, j - i));
      i = j;
    } else if (c == '#' || (c == '-' && i + 1 < n && sql[i + 1] == '-' &&
                            (i + 2 == n || std::isspace(static_cast<unsigned char>(sql[i + 2]))))) {
      // A line comment runs up to the newline, which is left for the main loop to copy. Two dashes
      // count only before whitespace or at the end of the text, so 5--? is arithmetic and its
      // placeholder is replaced.
      size_t j = sql.find('\n', i);
      j = j == std::string_view::npos ? n : j;
      out.append(sql.substr(i, j - i));
      i = j;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      // Executable comments (/*! ... */, /*M! ... */) are SQL: scan inside.
      bool exec = (i + 2 < n && sql[i + 2] == '!') || (i + 3 < n && sql[i + 2] == 'M' && sql[i + 3] == '!');
      if (exec) {
        // Copies only the opening marker, 3 characters or 4 with the M, and goes back to the main
        // loop. Placeholders inside are then replaced, and the closing marker is copied as plain
        // characters.
        size_t skip = sql[i + 2] == '!' ? 3 : 4;
        out.append(sql.substr(i, skip));
        i += skip;
        continue;
      }
      size_t j = sql.find("*/", i + 2);
      // Continues behind the closing marker; an unterminated comment reaches to the end of the
      // text.
      j = j == std::string_view::npos ? n : j + 2;
      out.append(sql.substr(i, j - i));
      i = j;
    } else if (c == '?') {
      // Counts every placeholder, even after the arguments have run out, so the error below can
      // name the real number. With three placeholders and two arguments it says expected 3, got 2.
      ++count;
      if (next < args.size()) put(args[next++]);
      ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  // Catches too few and too many arguments alike. The partly filled text is dropped, so the caller
  // never gets a statement with an open placeholder.
  if (count != args.size()) return std::unexpected(ArgCountError(count, args.size()));
  return out;
}

// Names a column type from its wire code. The code alone is not enough: TEXT and BLOB share one,
// as do CHAR and BINARY, and the character set tells them apart. Only the integer types get the
// UNSIGNED prefix, and an unknown code gives an empty name.
std::string MySQLTypeName(int type, unsigned flags, unsigned charsetnr) {
  bool uns = flags & UNSIGNED_FLAG;
  bool bin = IsBinaryCharset(charsetnr);
  auto num = [&](const char* n) { return uns ? std::string("UNSIGNED ") + n : std::string(n); };
  switch (type) {
    case MYSQL_TYPE_TINY: return num("TINYINT");
    case MYSQL_TYPE_SHORT: return num("SMALLINT");
    case MYSQL_TYPE_INT24: return num("MEDIUMINT");
    case MYSQL_TYPE_LONG: return num("INT");
    case MYSQL_TYPE_LONGLONG: return num("BIGINT");
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return "DECIMAL";
    case MYSQL_TYPE_FLOAT: return "FLOAT";
    case MYSQL_TYPE_DOUBLE: return "DOUBLE";
    case MYSQL_TYPE_BIT: return "BIT";
    case MYSQL_TYPE_YEAR: return "YEAR";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return "DATE";
    case MYSQL_TYPE_TIME: return "TIME";
    case MYSQL_TYPE_DATETIME: return "DATETIME";
    case MYSQL_TYPE_TIMESTAMP: return "TIMESTAMP";
    case MYSQL_TYPE_JSON: return "JSON";
    case MYSQL_TYPE_ENUM: return "ENUM";
    case MYSQL_TYPE_SET: return "SET";
    case MYSQL_TYPE_GEOMETRY: return "GEOMETRY";
    case MYSQL_TYPE_NULL: return "NULL";
    case MYSQL_TYPE_STRING: return bin ? "BINARY" : "CHAR";
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR: return bin ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_TINY_BLOB: return bin ? "TINYBLOB" : "TINYTEXT";
    case MYSQL_TYPE_BLOB: return bin ? "BLOB" : "TEXT";
    case MYSQL_TYPE_MEDIUM_BLOB: return bin ? "MEDIUMBLOB" : "MEDIUMTEXT";
    case MYSQL_TYPE_LONG_BLOB: return bin ? "LONGBLOB" : "LONGTEXT";
    default: return "";
  }
}

// Initialises the library before the pool can open connections from several threads.
Result<PoolPtr> OpenMySQL(const MySQLOptions& opts) {
  LibraryInit();
  return Pool::Create(std::make_unique<MySQLConnector>(opts), opts.pool);
}

// The driver kind is tested before the cast, which is unchecked. Returns null for a connection
// without a driver or with a different one. The handle stays owned by the connection and must not
// be closed by the caller.
MYSQL* MySQLHandle(const Conn& conn) {
  if (conn.driver() && conn.driver()->driver() == Driver::kMySQL)
    return static_cast<MySQLConn*>(conn.driver())->handle();
  return nullptr;
}

// Builds the text without running it. A live connection is needed because the escaping depends on
// its character set and SQL mode, so the result is meant for that same session.
Result<std::string> InterpolateForConn(const Conn& conn, std::string_view sql, std::span<const Arg> args) {
  MYSQL* m = MySQLHandle(conn);
  if (m == nullptr) return Fail(ErrorCode::kInternal, "mysql: not a MySQL connection");
  return InterpolateOn(m, sql, args);
}

// The id the server lists for this session and that KILL takes. 0 stands for a connection that is
// not MySQL.
uint64_t MySQLThreadId(const Conn& conn) {
  MYSQL* m = MySQLHandle(conn);
  return m ? mysql_thread_id(m) : 0;
}

// Returns a copy, as the name inside the handle changes with the next USE. An empty string means
// either no database or no MySQL connection.
std::string MySQLCurrentDatabase(const Conn& conn) {
  if (conn.driver() && conn.driver()->driver() == Driver::kMySQL)
    return std::string(static_cast<MySQLConn*>(conn.driver())->CurrentDatabase());
  return {};
}

Status SelectMySQLDatabase(const ContextPtr& ctx, Conn& conn, std::string_view database) {
  if (!conn.driver() || conn.driver()->driver() != Driver::kMySQL)
    return Fail(ErrorCode::kInternal, "mysql: not a MySQL connection");
  auto* c = static_cast<MySQLConn*>(conn.driver());
  // An empty name stands for the database from the options. If that is empty too, SelectDatabase
  // receives an empty name and leaves the session with no database selected.
  return c->SelectDatabase(ctx, database.empty() ? std::string_view(c->DefaultDatabase()) : database);
}

// The count belongs to the latest statement on the connection, so it has to be read before another
// one runs. For streamed rows it arrives with the end of the result.
unsigned MySQLWarningCount(const Conn& conn) {
  MYSQL* m = MySQLHandle(conn);
  return m ? mysql_warning_count(m) : 0;
}

}  // namespace korvane::sqldb
