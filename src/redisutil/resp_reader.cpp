/*
 * Turns a byte stream into reply trees with an explicit stack. Feed appends to buf_; Next reads
 * items from pos_ and hands each to Place, which attaches it to the aggregate on top of stack_ or
 * makes it root_. Unwind closes aggregates that have all their children, and closing the outermost
 * one completes the reply, unless it was an attribute. When bytes run out, pos_ stays at the start
 * of the unfinished item and the open frames remain, so the next call resumes there.
 */
#include "redisutil/resp_reader.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace korvane::redisutil {
namespace {

constexpr size_t kReserveCap = 1024;  // a declared length is not trusted for memory up front
constexpr int64_t kMaxElements = 1LL << 32;
constexpr size_t kCompactAt = 64 * 1024;

// The whole text must be one number that fits: "", "12x" and values beyond int64_t all fail.
bool ParseLen(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

Error ProtocolError(std::string_view what) {
  return Error(ErrorCode::kUnavailable, "redis: protocol error: " + std::string(what));
}

Reply Scalar(Reply::Kind k, std::string_view s) {
  Reply r;
  r.kind = k;
  r.str.assign(s);
  return r;
}

}  // namespace

void RespReader::Feed(const char* data, size_t n) { buf_.append(data, n); }

// Views into buf_ are invalid after this, so Next calls it only just before returning. Bytes are
// moved only when fewer remain than are dropped: with pos_ at 70000 of 100000 it moves 30000, at
// 70000 of 200000 it waits.
void RespReader::Compact() {
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ >= kCompactAt && pos_ * 2 > buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
}

// One item can close several levels: in "*1\r\n*1\r\n:7\r\n" the 7 finishes both arrays. False
// means that more items are needed.
bool RespReader::Unwind() {
  while (!stack_.empty() && stack_.back().remaining == 0) {
    // A copy, because pop_back would leave a reference dangling.
    const Frame f = stack_.back();
    stack_.pop_back();
    if (f.attribute) {
      // An attribute describes the value after it: forget it, and let that
      // value take its place.
      if (stack_.empty()) {
        root_ = Reply();
      } else {
        // Place counted the attribute as a child, so both the element and the count are undone. In
        // an array of one, remaining goes from 1 to 0 and back to 1 for the real value.
        stack_.back().node->elements.pop_back();
        ++stack_.back().remaining;
      }
      return false;
    }
  }
  if (!stack_.empty()) return false;
  done_ = true;
  return true;
}

bool RespReader::Place(Reply&& item, size_t children, bool attribute) {
  // An empty attribute is skipped before it takes a slot from its parent.
  if (children == 0 && attribute) return false;
  Reply* slot = nullptr;
  if (stack_.empty()) {
    root_ = std::move(item);
    slot = &root_;
  } else {
    Frame& parent = stack_.back();
    parent.node->elements.push_back(std::move(item));
    // Counted when the child is placed, not when it is finished. A parent may thus reach 0 with
    // its last child still open, which is fine as Unwind looks only at the top frame.
    --parent.remaining;
    slot = &parent.node->elements.back();
  }
  if (children == 0) {
    if (slot == &root_) {
      done_ = true;
      return true;
    }
    return Unwind();
  }
  // The child's vector is only appended to while it is on top of the stack,
  // so the pointers held by the frames below it stay valid.
  slot->elements.reserve(std::min(children, kReserveCap));
  stack_.push_back(Frame{slot, children, attribute});
  return false;
}

Result<std::optional<Reply>> RespReader::Next() {
  if (failed_) return Fail(ProtocolError("reader is in an error state"));
  auto fail = [this](std::string_view what) -> Result<std::optional<Reply>> {
    failed_ = true;
    return Fail(ProtocolError(what));
  };
  for (;;) {
    if (pos_ >= buf_.size()) {
      Compact();
      return std::optional<Reply>();
    }
    const size_t eol = buf_.find("\r\n", pos_);
    if (eol == std::string::npos) {
      Compact();
      return std::optional<Reply>();
    }
    const char type = buf_[pos_];
    const std::string_view line(buf_.data() + pos_ + 1, eol - pos_ - 1);
    const size_t next = eol + 2;
    bool complete = false;
    switch (type) {
      case '+':
      case '-':
      case ',':
      case '(': {
        const Reply::Kind k = type == '+'   ? Reply::Kind::kStatus
                              : type == '-' ? Reply::Kind::kError
                              : type == ',' ? Reply::Kind::kDouble
                                            : Reply::Kind::kBigNumber;
        Reply r = Scalar(k, line);
        pos_ = next;
        complete = Place(std::move(r), 0, false);
        break;
      }
      case ':': {
        int64_t v = 0;
        if (!ParseLen(line, v)) return fail("bad integer");
        pos_ = next;
        complete = Place(Reply::Int(v), 0, false);
        break;
      }
      case '_':
        pos_ = next;
        complete = Place(Reply::Nil(), 0, false);
        break;
      case '#': {
        if (line != "t" && line != "f") return fail("bad boolean");
        Reply r;
        r.kind = Reply::Kind::kBool;
        r.integer = line == "t" ? 1 : 0;
        pos_ = next;
        complete = Place(std::move(r), 0, false);
        break;
      }
      case '$':
      case '!':
      case '=': {
        int64_t len = 0;
        // Only '$' has a null form, written as length -1.
        if (!ParseLen(line, len) || len < -1 || (len == -1 && type != '$')) return fail("bad bulk length");
        if (len == -1) {
          pos_ = next;
          complete = Place(Reply::Nil(), 0, false);
          break;
        }
        const size_t n = static_cast<size_t>(len);
        // The header is not consumed yet and will be read again. For "$5\r\nhel" 3 bytes are there
        // and 7 are needed, counting the closing "\r\n".
        if (buf_.size() - next < n + 2) {
          Compact();
          return std::optional<Reply>();
        }
        // The body is taken by length and may itself contain "\r\n"; this checks that the length
        // led to the real end.
        if (buf_[next + n] != '\r' || buf_[next + n + 1] != '\n') return fail("bulk string not terminated");
        std::string_view body(buf_.data() + next, n);
        // Verbatim strings start with their format ("txt:").
        if (type == '=' && body.size() >= 4 && body[3] == ':') body.remove_prefix(4);
        Reply r = Scalar(type == '!' ? Reply::Kind::kError : Reply::Kind::kString, body);
        pos_ = next + n + 2;
        complete = Place(std::move(r), 0, false);
        break;
      }
      case '*':
      case '~':
      case '>':
      case '%':
      case '|': {
        int64_t n = 0;
        if (!ParseLen(line, n) || n < -1 || (n == -1 && type != '*') || n > kMaxElements) {
          return fail("bad aggregate length");
        }
        pos_ = next;
        if (n == -1) {
          complete = Place(Reply::Nil(), 0, false);
          break;
        }
        const bool pairs = type == '%' || type == '|';
        // Keys and values count separately, so "%2" waits for 4 items.
        const size_t children = static_cast<size_t>(n) * (pairs ? 2 : 1);
        // Empty aggregates never get a frame, so they pass at any depth.
        if (children > 0 && stack_.size() >= kMaxDepth) return fail("reply nested too deeply");
        Reply r;
        r.kind = type == '*'   ? Reply::Kind::kArray
                 : type == '~' ? Reply::Kind::kSet
                 : type == '>' ? Reply::Kind::kPush
                               : Reply::Kind::kMap;
        complete = Place(std::move(r), children, type == '|');
        break;
      }
      default: return fail(std::string("unexpected byte '") + type + "'");
    }
    if (complete) {
      done_ = false;
      // stack_ is empty by now, so no frame points into the tree being moved out.
      Reply out = std::move(root_);
      root_ = Reply();
      return std::optional<Reply>(std::move(out));
    }
  }
}

}  // namespace korvane::redisutil
