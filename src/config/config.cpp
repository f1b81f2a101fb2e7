/*
 * Builds the process configuration from the command line, the environment and defaults, and keeps
 * the secret key on disk. Load gathers argv and calls LoadFrom, which parses the flags and hands
 * them to Resolve. Resolve settles host, port and data directory first and touches the disk only
 * at the end, through LoadOrCreateSecretKey, so a version request or a bad port creates no files.
 * The file helpers turn errno into Go-style messages, to which callers add the step that failed.
 */
#include "config/config.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "base/strings.hpp"

namespace korvane::config {
namespace {

constexpr std::string_view kSecretKeyFile = "secret.key";
constexpr size_t kSecretKeyBytes = 32;

// Takes the error number as an argument because a later system call may overwrite errno; callers
// save it first where another call comes in between.
std::string PathError(std::string_view op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + ErrnoText(err);
}

// MkdirAll with Go's error text ("mkdir /a/b: permission denied").
Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  // stat follows symbolic links, so a link to a directory counts as an existing directory.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(ErrorCode::kInternal, PathError("mkdir", path, ENOTDIR));
  }
  // With a trailing slash, "/a/b/" has the parent "/a/b", which the recursion creates; the mkdir
  // below then fails because it exists, and the second stat turns that into success.
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    std::string parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    // The recursion ends at the root, at a relative path with no slash, or at the first ancestor
    // that exists.
    if (!parent.empty() && parent != "/") {
      if (auto s = MkdirAll(parent, mode); !s) return s;
    }
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have made it in between.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(ErrorCode::kInternal, PathError("mkdir", path, err));
  }
  return {};
}

// kMissing is kept apart from kError because only a missing key file may lead to a new key.
enum class ReadOutcome { kOk, kMissing, kError };

// os.ReadFile: "open <path>: ..." when opening fails, "read <path>: ..." after.
ReadOutcome ReadFile(const std::string& path, std::string& out, std::string& err_text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return ReadOutcome::kMissing;
    err_text = PathError("open", path, err);
    return ReadOutcome::kError;
  }
  // Reached only once the file is open, so kMissing leaves both out and err_text untouched. After
  // a read error out may hold part of the file.
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err_text = PathError("read", path, errno);
      ::close(fd);
      return ReadOutcome::kError;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::kOk;
}

// write may take fewer bytes than asked; the written prefix is dropped and the loop goes on with
// the rest. The descriptor stays open on failure, so the caller closes it.
Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrorCode::kInternal, PathError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Trimming removes the newline added when the key was written, so a key read back equals the one
// returned at creation. Text that is only white space is an error and is not replaced by a new
// key.
Result<std::string> AcceptKeyText(const std::string& text, const std::string& path) {
  std::string key(TrimUnicodeSpace(text));
  if (key.empty()) return Fail(ErrorCode::kInternal, "secret key file is empty: " + path);
  return key;
}

// Makes sure the directory entry itself is on disk after a link or rename.
void SyncDir(const std::string& dir) {
  // Best effort: a failure here is not reported, as the key file already exists by then.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Filesystems without hard links: fall back to an exclusive create in place.
Result<std::string> CreateKeyInPlace(const std::string& path, const std::string& key) {
  // O_EXCL lets one creator succeed; the others get EEXIST and use the key already in the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    if (err == EEXIST) {
      std::string text, err_text;
      if (ReadFile(path, text, err_text) != ReadOutcome::kOk) {
        // err_text is empty when the file vanished between the two opens, so the "not found" text
        // is built here.
        return Fail(ErrorCode::kInternal,
                    "read secret key: " + (err_text.empty() ? PathError("open", path, ENOENT) : err_text));
      }
      return AcceptKeyText(text, path);
    }
    return Fail(ErrorCode::kInternal, "write secret key: " + PathError("open", path, err));
  }
  auto w = WriteAll(fd, key + "\n", path);
  if (w) ::fsync(fd);
  // close runs in either case, but its error is reported only when the write succeeded; otherwise
  // the write error is the one returned.
  if (::close(fd) != 0 && w) return Fail(ErrorCode::kInternal, "close secret key: " + PathError("close", path, errno));
  if (!w) return WrapErr(w.error(), "write secret key");
  return key;
}

}  // namespace

Status MakeDirAll(const std::string& path, unsigned mode) { return MkdirAll(path, static_cast<mode_t>(mode)); }

// Works on the text alone, with parts as a stack: a name is pushed and ".." pops one.
// "a/b/../../../c" pushes a and b, pops both, keeps the third ".." and ends as "../c". Symbolic
// links are not looked at.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." that was kept must not be popped by the next one, or "../.." would shrink to ".".
      // In a rooted path a surplus ".." is dropped, so "/.." is "/".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);  // a relative path keeps its leading ".."
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

// Empty sides are handled first: gluing "" and "b" with a slash would give the rooted "/b".
std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

std::string Config::Addr() const {
  // A host that already starts with '[' is left alone, so "[::1]" is not bracketed twice.
  bool v6 = host.find(':') != std::string::npos && !(host.size() >= 2 && host.front() == '[');
  if (v6) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

bool Config::IsLoopback() const {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

bool IsShowVersion(const Error& e) { return e.message() == kShowVersion; }

bool IsEphemeralExecutableDir(std::string_view dir) {
  std::string d(dir);
  for (char& c : d) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // "/tmp/" needs its closing slash, so "/tmp" itself does not match, while "/go-build" also
  // matches longer names such as "/go-build123".
  return d.find("/go-build") != std::string::npos || d.find("/tmp/") != std::string::npos ||
         d.find("/temp/") != std::string::npos;
}

std::string ExecutableBaseDir() {
  char buf[4096];
  // readlink does not terminate the text, so the length n is what delimits it.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    std::string exe(buf, static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    // Linux adds this suffix once the running binary has been unlinked, for example by an upgrade;
    // without the cut it would stay in the path.
    if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    char resolved[PATH_MAX];
    // When realpath fails, as for a deleted binary, the unresolved path is used.
    if (::realpath(exe.c_str(), resolved) != nullptr) exe = resolved;
    auto slash = exe.find_last_of('/');
    // For a binary directly under the root, such as "/prog", the slash is at 0 and one character
    // is kept, giving "/" instead of an empty text.
    std::string dir = slash == std::string::npos ? "." : CleanPath(exe.substr(0, slash == 0 ? 1 : slash));
    if (!IsEphemeralExecutableDir(dir)) return dir;
  }
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) != nullptr) return cwd;
  return ".";
}

std::string DefaultDataDir() { return JoinPath(ExecutableBaseDir(), ".korvane"); }

Result<std::string> LoadOrCreateSecretKey(const std::string& data_dir) {
  if (auto s = MakeDirAll(data_dir, 0700); !s) return WrapErr(s.error(), "create data dir");
  const std::string path = JoinPath(data_dir, kSecretKeyFile);

  std::string text, err_text;
  // An existing file settles the matter, whether with its key or with an error; only a missing one
  // goes on to generation.
  switch (ReadFile(path, text, err_text)) {
    case ReadOutcome::kOk: return AcceptKeyText(text, path);
    case ReadOutcome::kError: return Fail(ErrorCode::kInternal, "read secret key: " + err_text);
    case ReadOutcome::kMissing: break;
  }

  unsigned char raw[kSecretKeyBytes];
  size_t got = 0;
  // getrandom may be interrupted or return fewer bytes, so the loop runs until all are filled.
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrorCode::kInternal, "generate secret key: " + ErrnoText(errno));
    }
    got += static_cast<size_t>(n);
  }
  const std::string key = Base64Encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
  std::memset(raw, 0, sizeof raw);

  // The key goes to a private temporary file first and is linked into place
  // only once it is complete on disk: a crash or a racing start never sees a
  // half-written secret.key, and link() refusing an existing name is the race.
  std::string tmpl = JoinPath(data_dir, ".secret.key.tmp-XXXXXX");
  // mkostemp overwrites the X's in place and needs a writable, terminated buffer. The file lies in
  // data_dir because link cannot cross filesystems.
  std::vector<char> tmp_path(tmpl.begin(), tmpl.end());
  tmp_path.push_back('\0');
  int fd = ::mkostemp(tmp_path.data(), O_CLOEXEC);
  if (fd < 0) return Fail(ErrorCode::kInternal, "write secret key: " + PathError("open", tmpl, errno));
  const std::string tmp(tmp_path.data());
  // Removes the temporary name on every return below. After a successful link the data stays
  // reachable as secret.key, since both names refer to one file.
  struct TmpRemover {
    const std::string& p;
    ~TmpRemover() { ::unlink(p.c_str()); }
  } remover{tmp};

  ::fchmod(fd, 0600);
  auto w = WriteAll(fd, key + "\n", tmp);
  if (w && ::fsync(fd) != 0) w = Fail(ErrorCode::kInternal, PathError("sync", tmp, errno));
  if (!w) {
    ::close(fd);
    return WrapErr(w.error(), "write secret key");
  }
  if (::close(fd) != 0) return Fail(ErrorCode::kInternal, "close secret key: " + PathError("close", tmp, errno));

  // link fails when the name exists, where rename would replace another start's key.
  if (::link(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    if (err == EEXIST) {
      // Another start won the race; its key is complete because it was linked.
      std::string other, other_err;
      switch (ReadFile(path, other, other_err)) {
        case ReadOutcome::kOk: return AcceptKeyText(other, path);
        case ReadOutcome::kMissing:
          return Fail(ErrorCode::kInternal, "read secret key: " + PathError("open", path, ENOENT));
        case ReadOutcome::kError: return Fail(ErrorCode::kInternal, "read secret key: " + other_err);
      }
    }
    // These errors mean that linking is unavailable here, not that the key exists.
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EXDEV) return CreateKeyInPlace(path, key);
    return Fail(ErrorCode::kInternal, "write secret key: " + PathError("link", path, err));
  }
  SyncDir(data_dir);
  return key;
}

Result<Config> Resolve(const Flags& flags, const EnvLookup& env, const std::string& default_data_dir) {
  // Checked before anything else, so a version request succeeds even with a bad KORVANE_PORT.
  if (flags.version) return Fail(ErrorCode::kInvalidArgument, std::string(kShowVersion));
  // An unset variable and an empty one both come back as "", so the code below treats them alike.
  auto getenv = [&](const std::string& name) -> std::string {
    if (env) return env(name).value_or("");
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
  };

  Config cfg;
  cfg.host = "0.0.0.0";
  cfg.port = 8080;
  std::string data_dir = default_data_dir.empty() ? DefaultDataDir() : default_data_dir;

  // Later assignments win: default, then environment, then flag. A blank value counts as not
  // given.
  if (std::string h(TrimUnicodeSpace(getenv("KORVANE_HOST"))); !h.empty()) cfg.host = h;
  if (std::string h(TrimUnicodeSpace(flags.host)); !h.empty()) cfg.host = h;

  int64_t port = cfg.port;
  if (auto p = getenv("KORVANE_PORT"); !p.empty()) {
    auto n = Atoi(p);
    // The variable is parsed even when a port flag is set, so a malformed one fails regardless of
    // the flag. It is not trimmed either.
    if (!n) return WrapErr(n.error(), "invalid KORVANE_PORT");
    port = *n;
  }
  // 0 stands for "no flag", so "-port 0" keeps the environment's port or the default.
  if (flags.port != 0) port = flags.port;

  if (std::string d(TrimUnicodeSpace(getenv("KORVANE_DATA_DIR"))); !d.empty()) data_dir = d;
  if (std::string d(TrimUnicodeSpace(flags.data_dir)); !d.empty()) data_dir = d;
  cfg.data_dir = CleanPath(data_dir);

  // Only the final choice is range-checked: KORVANE_PORT=70000 passes if the flag says 9000. The
  // 64-bit value is checked before it is narrowed to int.
  if (port < 1 || port > 65535) {
    return Fail(ErrorCode::kInvalidArgument, "invalid port: " + std::to_string(port));
  }
  cfg.port = static_cast<int>(port);

  auto key = LoadOrCreateSecretKey(cfg.data_dir);
  if (!key) return std::unexpected(key.error());
  cfg.secret_key = std::move(*key);
  return cfg;
}

// The two layers differ: the outer failure is a usage exit from flag parsing, the inner one a
// configuration error from Resolve.
std::expected<Result<Config>, UsageExit> LoadFrom(const Inputs& in) {
  auto flags = ParseFlags(in.args, in.program);
  if (!flags) return std::unexpected(flags.error());
  return Resolve(*flags, in.env, in.default_data_dir);
}

Result<Config> Load(int argc, char** argv) {
  Inputs in;
  // Without a usable argv[0] the default program name of Inputs stays.
  if (argc > 0 && argv[0] != nullptr) in.program = argv[0];
  for (int i = 1; i < argc; i++) in.args.emplace_back(argv[i]);
  auto r = LoadFrom(in);
  if (!r) {
    std::cerr << r.error().output << std::flush;
    std::exit(r.error().status);
  }
  return std::move(*r);
}

}  // namespace korvane::config
