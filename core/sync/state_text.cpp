// The state file's text: the general reader (platform/json), and in front of
// it a reader of the one form this program writes, which takes a large tree's
// state apart without building a document of it.
#include "core/sync/state.hpp"

#include <optional>

#include "platform/text.hpp"

namespace brimvale {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A cursor over the compact form. Every step either takes exactly what the
// writer writes or gives up (false), leaving the text to the general reader.
class CompactReader {
 public:
  explicit CompactReader(std::string_view text) : s_(text) {}

  bool at_end() const { return i_ == s_.size(); }

  bool literal(std::string_view t) {
    if (s_.substr(i_, t.size()) != t) return false;
    i_ += t.size();
    return true;
  }

  // A JSON string: raw bytes are well-formed UTF-8 at or above U+0020, the
  // escapes are JSON's; a \u escape of a surrogate gives up.
  bool text(std::string& out) {
    if (!literal("\"")) return false;
    out.clear();
    std::size_t run = i_;
    for (;;) {
      if (i_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out.append(s_.data() + run, i_ - run);
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c < 0x80 && c != '\\') {
        ++i_;
        continue;
      }
      if (c >= 0x80) {
        const Utf8Char u = decode_utf8_at(s_, i_);
        if (!u.valid) return false;
        i_ += u.len;
        continue;
      }
      out.append(s_.data() + run, i_ - run);
      if (!escape(out)) return false;
      run = i_;
    }
  }

  // A JSON array of strings.
  bool texts(std::vector<std::string>& out) {
    if (!literal("[")) return false;
    if (literal("]")) return true;
    for (;;) {
      if (!text(out.emplace_back())) return false;
      if (literal("]")) return true;
      if (!literal(",")) return false;
    }
  }

 private:
  // The escape at the cursor (a backslash), decoded onto `out`.
  bool escape(std::string& out) {
    if (i_ + 1 >= s_.size()) return false;
    const char e = s_[i_ + 1];
    i_ += 2;
    switch (e) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    if (i_ + 4 > s_.size()) return false;
    char32_t cp = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = hex_digit(s_[i_ + k]);
      if (d < 0) return false;
      cp = cp * 16 + static_cast<char32_t>(d);
    }
    i_ += 4;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    append_utf8(out, cp);
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<State> state_from_compact_text(std::string_view text) {
  CompactReader r(text);
  State s;
  if (!r.literal("{\"both\":") || !r.texts(s.both) || !r.literal(",\"sent\":") || !r.texts(s.sent) ||
      !r.literal(",\"album\":") || !r.text(s.album)) {
    return std::nullopt;
  }
  // A file of an older version ends here.
  if (!r.literal("}")) {
    if (!r.literal(",\"fs\":{\"local\":") || !r.text(s.fs.local) || !r.literal(",\"dest\":") ||
        !r.text(s.fs.dest) || !r.literal("}}")) {
      return std::nullopt;
    }
  }
  if (!r.at_end()) return std::nullopt;
  return s;
}

std::optional<State> read_state_text(std::string_view text) {
  if (auto s = state_from_compact_text(text)) return s;
  auto s = json::read_text<State>(text);
  if (!s) return std::nullopt;
  return std::move(*s);
}

State state_from_text(std::string_view text) {
  auto s = read_state_text(text);
  return s ? std::move(*s) : State{};
}

std::string state_to_text(const State& s) { return json::write_compact(s); }

}  // namespace brimvale
