/*
 * Turns rows of typed cells into a CSV or JSON download and passes them to an Output. Writer::New
 * sends the head, WriteRow builds each record in a reused buffer and sends it with one Write, and
 * Close adds the JSON tail and flushes. For an HTTP reply, SetDownloadHeaders has to run first,
 * because it sends the headers and yields the stream that StreamOutput wraps. Once those are out
 * the status can no longer change, so a later failure shows only as a file that ends early. CSV
 * and JSON share the integer and hex helpers but format floating-point numbers differently.
 */
#include "exportfile/exportfile.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/strings.hpp"
#include "http/ctx.hpp"
#include "jsonout/writer.hpp"

namespace korvane::exportfile {

namespace {

// The UTF-8 encoding of U+FEFF, by which spreadsheet programs recognise the file as UTF-8.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kJsonHead = "[\n";
// Starts with the line break that ends the last row, since rows carry none of their own; an empty
// export is therefore "[", a blank line and "]".
constexpr std::string_view kJsonTail = "\n]\n";

// The JSON encoder's float form: plain for 1e-6 <= |v| < 1e21, else
// exponent form without a leading zero in a negative exponent.
template <class F>
void AppendJsonFloat(std::string& out, F v) {
  // JSON has no spelling for NaN or the infinities.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  const F a = std::fabs(v);
  // Zero is excluded because it is below 1e-6 and would otherwise take the exponent form.
  if (a != 0 && (a < static_cast<F>(1e-6) || a >= static_cast<F>(1e21))) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
    const size_t n = s.size();
    // std::to_chars writes at least two exponent digits, so 1e-7 arrives as "1e-07"; the zero is
    // cut to give "1e-7". "1e+21" and "1e-10" do not match and pass unchanged.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      out.append(s.substr(0, n - 2));
      out.push_back(s[n - 1]);
    } else {
      out += s;
    }
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

template <class I>
void AppendInt(std::string& out, I v) {
  // The longest results, the smallest int64_t and the largest uint64_t, take 20 characters.
  // std::to_chars adds no terminating zero, so the end comes from r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendHex(std::string& out, std::string_view bytes) {
  out += "0x";
  AppendLowerHex(out, bytes);
}

// The CSV text of a cell that is neither text nor bytes (none holds a quote).
void AppendPlainCell(std::string& out, const Cell& cell);

// Joins several lambdas into one visitor by inheriting their call operators, so that std::visit
// picks by the type held. Give a new Cell alternative its own lambda in both visitors: without
// one, an arithmetic type may convert to another or fail to compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

Status StreamOutput::Write(std::string_view data) {
  if (!w_.Write(data)) return Fail(ErrorCode::kUnavailable, "write: client went away");
  return {};
}

// Output::Flush returns nothing, so a failure here is dropped; callers learn of a lost client only
// from Write.
void StreamOutput::Flush() { (void)w_.Flush(); }

std::string NormalizeFormat(std::string_view format) {
  return EqualFoldAscii(TrimAsciiSpace(format), "json") ? "json" : "csv";
}

std::string SafeFilename(std::string_view base, std::string_view ext) {
  std::string name;
  for (char c : base) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      name.push_back(c);
    }
  }
  const size_t b = name.find_first_not_of('.');
  // Only outer dots go: "..x.." has its first other character at 2 and its last at 2, so one
  // character is kept. A name of dots alone gives npos and becomes empty.
  name = b == std::string::npos ? std::string() : name.substr(b, name.find_last_not_of('.') - b + 1);
  if (name.empty()) name = "export";
  name += '.';
  name += ext;
  return name;
}

http::StreamWriter& SetDownloadHeaders(http::Ctx& c, std::string_view format, std::string_view filename) {
  // Compares exactly, so "JSON" would be labelled CSV; pass the result of NormalizeFormat.
  c.SetHeader("Content-Type", format == "json" ? "application/json; charset=utf-8" : "text/csv; charset=utf-8");
  std::string disposition = "attachment; filename=\"";
  // The name is written between the quotes unescaped, so it must hold no quote or line break.
  // SafeFilename removes both from the base name, but appends the extension as given.
  disposition += filename;
  disposition += '"';
  c.SetHeader("Content-Disposition", disposition);
  c.SetHeader("Cache-Control", "no-store");
  return c.Stream(200);
}

namespace {

// Adds no quotes and doubles none. WriteRow therefore sends text and valid UTF-8 bytes through
// AppendCSVField instead; those branches serve CellString.
void AppendPlainCell(std::string& out, const Cell& cell) {
  std::visit(Overloaded{
                 [&](std::monostate) {},
                 [&](std::string_view s) { out += s; },
                 [&](const Bytes& b) {
                   if (ValidUtf8(b.data)) {
                     out += b.data;
                   } else {
                     AppendHex(out, b.data);
                   }
                 },
                 [&](int64_t v) { AppendInt(out, v); },
                 [&](uint64_t v) { AppendInt(out, v); },
                 [&](double v) { AppendGoFloat(out, v); },
                 [&](float v) { AppendGoFloat(out, v); },
                 [&](bool v) { out += v ? "true" : "false"; },
                 [&](const BlobMarker& m) {
                   out += "<BLOB ";
                   AppendInt(out, m.size);
                   out += '>';
                 },
             },
             cell);
}

}  // namespace

std::string CellString(const Cell& cell) {
  std::string out;
  AppendPlainCell(out, cell);
  return out;
}

void AppendJsonValue(std::string& out, const Cell& cell) {
  std::visit(Overloaded{
                 [&](std::monostate) { out += "null"; },
                 [&](std::string_view s) { jsonout::AppendString(out, s); },
                 [&](const Bytes& b) {
                   if (ValidUtf8(b.data)) {
                     jsonout::AppendString(out, b.data);
                   } else {
                     std::string hex;
                     AppendHex(hex, b.data);
                     // The hex form has to be a JSON string, because 0xff is not a JSON number.
                     jsonout::AppendString(out, hex);
                   }
                 },
                 [&](int64_t v) { AppendInt(out, v); },
                 [&](uint64_t v) { AppendInt(out, v); },
                 [&](double v) { AppendJsonFloat(out, v); },
                 [&](float v) { AppendJsonFloat(out, v); },
                 [&](bool v) { out += v ? "true" : "false"; },
                 [&](const BlobMarker& m) {
                   out += "{\"blob\":true,\"size\":";
                   AppendInt(out, m.size);
                   out += '}';
                 },
             },
             cell);
}

namespace {

void AppendCSVField(std::string& out, std::string_view field) {
  out.push_back('"');
  for (;;) {
    const size_t q = field.find('"');
    if (q == std::string_view::npos) break;
    // Copies up to and including the quote, then adds its twin: say "hi" becomes "say ""hi""" with
    // the outer quotes.
    out.append(field.substr(0, q + 1));
    out.push_back('"');
    field.remove_prefix(q + 1);
  }
  out.append(field);
  out.push_back('"');
}

}  // namespace

void AppendCSVRecord(std::string& out, std::span<const std::string_view> fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(',');
    AppendCSVField(out, fields[i]);
  }
  out += "\r\n";
}

Writer::Writer(Output& out, bool json, std::vector<std::string> columns)
    : out_(&out), json_(json), columns_(std::move(columns)) {}

Result<Writer> Writer::New(Output& out, std::string_view format, std::vector<std::string> columns) {
  Writer w(out, format == "json", std::move(columns));
  std::string head;
  if (w.json_) {
    // The n-th repeat of a name gets "_n" so no key is lost; such a key may
    // still equal another column's name.
    std::vector<std::pair<std::string_view, int>> seen;
    // For id, name, id, id the keys are id, name, id_2 and id_3. The views in seen point into
    // w.columns_, which must not change during this loop.
    for (const std::string& name : w.columns_) {
      int n = 1;
      for (auto& [seen_name, count] : seen) {
        if (seen_name == name) n = ++count;
      }
      if (n == 1) seen.emplace_back(name, 1);
      std::string key;
      jsonout::AppendString(key, n == 1 ? name : name + "_" + std::to_string(n));
      w.json_keys_.push_back(std::move(key));
    }
    head = kJsonHead;
  } else {
    head = kByteOrderMark;
    std::vector<std::string_view> names(w.columns_.begin(), w.columns_.end());
    AppendCSVRecord(head, names);
  }
  // A failed head means the caller gets the error and no writer.
  if (auto st = out.Write(head); !st) return Fail(st.error());
  return w;
}

Status Writer::WriteRow(std::span<const Cell> cells) {
  row_.clear();
  const size_t n = columns_.size();
  static const Cell kAbsent{};
  if (json_) {
    // The separator goes before every row but the first, so the array never ends in a comma and no
    // row needs to know whether it is the last.
    if (!json_first_) row_ += ",\n";
    row_.push_back('{');
    for (size_t i = 0; i < n; ++i) {
      if (i) row_.push_back(',');
      row_ += json_keys_[i];
      row_.push_back(':');
      AppendJsonValue(row_, i < cells.size() ? cells[i] : kAbsent);
    }
    row_.push_back('}');
  } else {
    for (size_t i = 0; i < n; ++i) {
      if (i) row_.push_back(',');
      const Cell& cell = i < cells.size() ? cells[i] : kAbsent;
      // Only text and bytes can hold a quote; the rest is written as is.
      if (const auto* s = std::get_if<std::string_view>(&cell)) {
        AppendCSVField(row_, *s);
      } else if (const auto* b = std::get_if<Bytes>(&cell); b != nullptr && ValidUtf8(b->data)) {
        AppendCSVField(row_, b->data);
      } else {
        row_.push_back('"');
        AppendPlainCell(row_, cell);
        row_.push_back('"');
      }
    }
    row_ += "\r\n";
  }
  // The first-row flag and the count change only after a successful write, so Count gives the rows
  // the output accepted.
  if (auto st = out_->Write(row_); !st) return st;
  json_first_ = false;
  ++count_;
  if (count_ % kFlushEvery == 0) out_->Flush();
  return {};
}

Status Writer::Close() {
  // The missing bracket makes a broken JSON download fail to parse instead of passing for a
  // complete one. CSV has no tail, so there an aborted file looks like a finished one.
  if (aborted_) {
    out_->Flush();
    return {};
  }
  Status st;
  if (json_) st = out_->Write(kJsonTail);
  // Flushes even when the tail could not be written; the write error is still returned. Call Close
  // once, as a second call would write the tail again.
  out_->Flush();
  return st;
}

}  // namespace korvane::exportfile
