/*
 * Decodes a multipart/form-data request body as a stream. ParseMultipartForm takes the boundary
 * from the Content-Type and drives a reader whose Impl pulls blocks from Ctx::ReadBody into one
 * buffer. Next parses a part's header and Read hands out its content up to the delimiter; they
 * share a buffer position and a state that says where in the body they stand. ReadForm loops over
 * both, keeping values and small files in memory and moving larger files to temporary ones, which
 * last as long as a FormFile shares their store.
 */
#include "http/multipart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace korvane::http {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Caps both the bytes buffered while looking for a line's end and the sum of a part's header
// lines.
constexpr std::size_t kMaxPartHeader = 64 * 1024;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A media type with parameters: `type; a=1; b="x y"` → "type", {a:1, b:"x y"}
// (parameter names lower-cased, quoted values unescaped).
struct MediaType {
  std::string type;
  std::vector<std::pair<std::string, std::string>> params;
  // `name` must be in lower case, as the stored names are. The first match wins, and the pointer
  // is good only while this MediaType lives.
  const std::string* Param(std::string_view name) const {
    for (const auto& [k, v] : params) {
      if (k == name) return &v;
    }
    return nullptr;
  }
};

std::optional<MediaType> ParseMediaType(std::string_view v) {
  MediaType mt;
  const auto semi = v.find(';');
  mt.type = AsciiLower(Trim(v.substr(0, semi)));
  if (mt.type.empty()) return std::nullopt;
  if (semi == std::string_view::npos) return mt;
  v.remove_prefix(semi + 1);
  while (!v.empty()) {
    v = Trim(v);
    if (v.empty()) break;
    const auto eq = v.find('=');
    // One parameter without `=` rejects the whole value, though a trailing `;` is accepted.
    if (eq == std::string_view::npos) return std::nullopt;
    std::string name = AsciiLower(Trim(v.substr(0, eq)));
    v.remove_prefix(eq + 1);
    v = Trim(v);
    std::string value;
    // Inside quotes a `;` is plain text and a backslash takes the next byte as it is: `"a\"b;c"`
    // gives `a"b;c`.
    if (!v.empty() && v.front() == '"') {
      std::size_t i = 1;
      bool closed = false;
      for (; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
          value.push_back(v[++i]);
        } else if (v[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          value.push_back(v[i]);
        }
      }
      if (!closed) return std::nullopt;
      v.remove_prefix(i);
      const auto next = v.find(';');
      v = next == std::string_view::npos ? std::string_view{} : v.substr(next + 1);
    } else {
      const auto next = v.find(';');
      value = std::string(Trim(v.substr(0, next)));
      v = next == std::string_view::npos ? std::string_view{} : v.substr(next + 1);
    }
    mt.params.emplace_back(std::move(name), std::move(value));
  }
  return mt;
}

// Gives parse failures a common prefix and kInvalidArgument, which StatusForError maps to 400.
Error Malformed(std::string_view what) {
  return Error(ErrorCode::kInvalidArgument, "multipart: NextPart: " + std::string(what));
}

}  // namespace

std::optional<std::string> MultipartBoundary(std::string_view content_type) {
  auto mt = ParseMediaType(content_type);
  if (!mt || mt->type != "multipart/form-data") return std::nullopt;
  const std::string* b = mt->Param("boundary");
  // 70 characters is the longest boundary the MIME standard allows.
  if (!b || b->empty() || b->size() > 70) return std::nullopt;
  return *b;
}

// ---- FormFile ----

struct FormFile::Store {
  // Content is in `data` while `path` is empty; once ReadForm moves it to disk, `data` is emptied
  // and `path` names the file.
  std::string data;
  std::filesystem::path path;
  // Runs when the last FormFile sharing the store goes away. The error_code overload keeps a
  // failed removal from throwing out of a destructor.
  ~Store() {
    if (!path.empty()) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  }
};

Result<std::string> FormFile::ReadAll() const {
  if (!store_) return std::string();
  if (store_->path.empty()) return store_->data;
  std::ifstream in(store_->path, std::ios::binary);
  if (!in) return Fail(ErrorCode::kInternal, "open " + store_->path.string() + ": " + std::strerror(errno));
  std::string out;
  out.resize(static_cast<std::size_t>(size));
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  // A temporary file that has shrunk since it was written is reported as an error, not returned
  // padded with zeros.
  if (static_cast<uint64_t>(in.gcount()) != size) {
    return Fail(ErrorCode::kInternal, "read " + store_->path.string() + ": short read");
  }
  return out;
}

// Empty for a file held in memory. The file behind the path is removed with the last FormFile that
// shares it, so keep one while using the path.
std::filesystem::path FormFile::TempPath() const { return store_ ? store_->path : std::filesystem::path(); }

// Gives the first value in body order; an absent name and an empty value look the same. The view
// points into this Form.
std::string_view Form::Value(std::string_view name) const {
  auto it = values.find(std::string(name));
  if (it == values.end() || it->second.empty()) return {};
  return it->second.front();
}

const FormFile* Form::File(std::string_view name) const {
  auto it = files.find(std::string(name));
  if (it == files.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

// ---- MultipartReader ----

struct MultipartReader::Impl {
  // Held by reference, so the Ctx must outlive the reader.
  Ctx& c;
  std::string dash;   // "--boundary"
  // The CRLF before a boundary belongs to the delimiter, not to the content. The first boundary
  // may open the body with no CRLF before it, so Next matches that one as a line against `dash`.
  std::string delim;  // "\r\n--boundary"
  std::string buf;
  std::size_t pos = 0;
  bool eof = false;
  // kStart is before the first boundary, kPart inside a part's content, kBetween just past a
  // delimiter, and kDone after the closing one. Read makes the step from kPart to kBetween; Next
  // makes the others.
  enum class State { kStart, kPart, kBetween, kDone } state = State::kStart;

  Impl(Ctx& ctx, std::string boundary) : c(ctx), dash("--" + boundary), delim("\r\n--" + boundary) {}

  std::size_t Avail() const { return buf.size() - pos; }

  // Reads more of the body; false at its end.
  Result<bool> Fill() {
    if (eof) return false;
    // Dropping consumed bytes shifts positions, so callers search again after each Fill and keep
    // no index across it. Waiting for more than 64 KiB avoids moving the buffer on each read.
    if (pos > kReadChunk) {
      buf.erase(0, pos);
      pos = 0;
    }
    const std::size_t old = buf.size();
    buf.resize(old + kReadChunk);
    auto n = c.ReadBody(buf.data() + old, kReadChunk);
    if (!n) {
      buf.resize(old);
      return std::unexpected(n.error());
    }
    buf.resize(old + *n);
    if (*n == 0) eof = true;
    return *n > 0;
  }

  // One line without its CRLF (or LF); nullopt at the end of the body.
  Result<std::optional<std::string>> Line(std::size_t limit) {
    for (;;) {
      const auto nl = buf.find('\n', pos);
      if (nl != std::string::npos) {
        std::string line = buf.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return std::optional<std::string>(std::move(line));
      }
      if (Avail() > limit) return Fail(Malformed("header too long"));
      auto more = Fill();
      if (!more) return std::unexpected(more.error());
      // Trailing bytes with no newline count as the end too and are not returned as a line.
      if (!*more) return std::optional<std::string>();
    }
  }

  // Returns 0 once the part is over, and keeps doing so until Next opens another. `n` must be
  // above zero, or an ordinary read would look like the end.
  Result<std::size_t> Read(char* out, std::size_t n) {
    if (state != State::kPart) return std::size_t{0};
    for (;;) {
      const auto idx = buf.find(delim, pos);
      if (idx == pos) {
        pos += delim.size();
        state = State::kBetween;
        return std::size_t{0};
      }
      // With boundary `b` the delimiter is 5 bytes. If the buffer holds `hello\r\n-`, 8 bytes,
      // `safe` is 8 - 4 = 4: `hell` goes out and `o\r\n-` waits, because its tail may be the start
      // of a delimiter.
      std::size_t safe;
      if (idx != std::string::npos) {
        safe = idx;
      } else {
        // Bytes that cannot be the start of a delimiter split across reads.
        safe = buf.size() >= delim.size() ? buf.size() - (delim.size() - 1) : 0;
      }
      if (safe > pos) {
        const std::size_t k = std::min(n, safe - pos);
        std::memcpy(out, buf.data() + pos, k);
        pos += k;
        return k;
      }
      auto more = Fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return Fail(Malformed("unexpected EOF"));
    }
  }

  Result<std::optional<PartHeader>> Next() {
    if (state == State::kDone) return std::optional<PartHeader>();
    // The caller may have left content unread. Reading it away moves the position past the
    // delimiter, where the next header is looked for.
    if (state == State::kPart) {
      char sink[16 * 1024];
      for (;;) {
        auto n = Read(sink, sizeof sink);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
      }
    }
    if (state == State::kStart) {
      // Skip any preamble up to the first boundary line.
      for (;;) {
        auto line = Line(kMaxPartHeader);
        if (!line) return std::unexpected(line.error());
        if (!*line) return Fail(Malformed("EOF"));
        const std::string_view l = Trim(**line);
        if (l == dash) break;
        if (l == dash + "--") {
          state = State::kDone;
          return std::optional<PartHeader>();
        }
      }
    } else {
      // Right after a delimiter: "--" ends the body, else the rest of the line is padding.
      while (Avail() < 2) {
        auto more = Fill();
        if (!more) return std::unexpected(more.error());
        if (!*more) return Fail(Malformed("EOF"));
      }
      if (buf.compare(pos, 2, "--") == 0) {
        state = State::kDone;
        return std::optional<PartHeader>();
      }
      auto line = Line(kMaxPartHeader);
      if (!line) return std::unexpected(line.error());
      if (!*line || !Trim(**line).empty()) return Fail(Malformed("expecting a new Part"));
    }
    PartHeader h;
    std::size_t total = 0;
    for (;;) {
      auto line = Line(kMaxPartHeader);
      if (!line) return std::unexpected(line.error());
      if (!*line) return Fail(Malformed("EOF"));
      if ((*line)->empty()) break;
      // Summed over the lines, so many short ones hit the same cap as a single long one.
      total += (*line)->size();
      if (total > kMaxPartHeader) return Fail(Malformed("header too long"));
      const auto colon = (*line)->find(':');
      if (colon == std::string::npos) return Fail(Malformed("malformed MIME header line: " + **line));
      h.headers.push_back({std::string(Trim(std::string_view(**line).substr(0, colon))),
                           std::string(Trim(std::string_view(**line).substr(colon + 1)))});
    }
    for (const auto& f : h.headers) {
      if (EqualFoldAscii(f.name, "Content-Type")) h.content_type = f.value;
      if (EqualFoldAscii(f.name, "Content-Disposition")) {
        if (auto mt = ParseMediaType(f.value); mt && mt->type == "form-data") {
          if (const auto* n = mt->Param("name")) h.name = *n;
          // `a/b/c.txt` becomes `c.txt`. An empty `filename=""` still sets the field, so ReadForm
          // treats that part as a file.
          if (const auto* fn = mt->Param("filename")) {
            // Only the last element: a client's path never reaches a handler.
            std::string base = *fn;
            if (auto s = base.find_last_of('/'); s != std::string::npos) base = base.substr(s + 1);
            h.filename = base;
          }
        }
      }
    }
    state = State::kPart;
    return std::optional<PartHeader>(std::move(h));
  }
};

MultipartReader::MultipartReader(Ctx& c, std::string boundary)
    : impl_(std::make_unique<Impl>(c, std::move(boundary))) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
MultipartReader::~MultipartReader() = default;

Result<std::optional<MultipartReader::PartHeader>> MultipartReader::NextPart() { return impl_->Next(); }
Result<std::size_t> MultipartReader::Read(char* buf, std::size_t n) { return impl_->Read(buf, n); }

Result<Form> MultipartReader::ReadForm(uint64_t max_memory, std::filesystem::path temp_dir) {
  Form form;
  // As Go's ReadForm: values may use 10 MiB more than the memory given for files.
  uint64_t value_room = max_memory + (10u << 20);
  uint64_t file_room = max_memory;
  if (temp_dir.empty()) temp_dir = std::filesystem::temp_directory_path();
  char chunk[kReadChunk];
  for (;;) {
    auto next = NextPart();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    PartHeader& h = **next;
    // The content of a nameless part is skipped by the next NextPart call.
    if (h.name.empty()) continue;
    if (!h.filename) {
      std::string value;
      for (;;) {
        auto n = Read(chunk, sizeof chunk);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        if (value.size() + *n > value_room) {
          return Fail(ErrorCode::kTooLarge, "multipart: message too large");
        }
        value.append(chunk, *n);
      }
      value_room -= value.size();
      form.values[h.name].push_back(std::move(value));
      continue;
    }
    FormFile f;
    f.field = h.name;
    f.filename = *h.filename;
    f.content_type = h.content_type;
    f.store_ = std::make_shared<FormFile::Store>();
    int fd = -1;
    for (;;) {
      auto n = Read(chunk, sizeof chunk);
      if (!n) {
        if (fd >= 0) ::close(fd);
        return std::unexpected(n.error());
      }
      if (*n == 0) break;
      f.size += *n;
      // `f.size` already counts the chunk in hand, which is not stored yet. With 100000 bytes of
      // room and two 65536-byte chunks, the second brings it to 131072: the first is written from
      // memory here, the second by the write below.
      if (fd < 0 && f.size > file_room) {
        // Past the memory threshold: this file goes to a temporary file.
        std::string tmpl = (temp_dir / "multipart-XXXXXX").string();
        fd = ::mkstemp(tmpl.data());
        if (fd < 0) return Fail(ErrorCode::kInternal, "multipart: temp file: " + std::string(std::strerror(errno)));
        // Set as soon as the file exists, so the store's destructor removes it on the error
        // returns below.
        f.store_->path = tmpl;
        const std::string& held = f.store_->data;
        if (!held.empty() && ::write(fd, held.data(), held.size()) != static_cast<ssize_t>(held.size())) {
          ::close(fd);
          return Fail(ErrorCode::kInternal, "multipart: write temp file: " + std::string(std::strerror(errno)));
        }
        f.store_->data.clear();
        f.store_->data.shrink_to_fit();
      }
      if (fd >= 0) {
        if (::write(fd, chunk, *n) != static_cast<ssize_t>(*n)) {
          ::close(fd);
          return Fail(ErrorCode::kInternal, "multipart: write temp file: " + std::string(std::strerror(errno)));
        }
      } else {
        f.store_->data.append(chunk, *n);
      }
    }
    if (fd >= 0) {
      ::close(fd);
    } else {
      // Can't wrap, as a file still in memory is no larger than the room. A file on disk uses none
      // of it.
      file_room -= f.size;
    }
    form.files[h.name].push_back(std::move(f));
  }
  return form;
}

Result<Form> ParseMultipartForm(Ctx& c, uint64_t max_memory) {
  auto boundary = MultipartBoundary(c.Header("Content-Type"));
  if (!boundary) return Fail(ErrorCode::kInvalidArgument, "request Content-Type isn't multipart/form-data");
  MultipartReader r(c, std::move(*boundary));
  return r.ReadForm(max_memory);
}

}  // namespace korvane::http
