// The state file's text: the general reader (platform/json), and in front of
// it a reader of the one form this program writes, which takes a large tree's
// state apart without building a document of it.
#include "core/sync/state.hpp"

#include <deque>
#include <memory>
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
  // escapes are JSON's; a \u escape of a surrogate gives up. `out` views the
  // string's bytes in the text when it holds no escape, else `scratch`, which
  // then holds it decoded.
  bool text(std::string_view& out, std::string& scratch) {
    if (!literal("\"")) return false;
    const std::size_t start = i_;
    std::size_t run = i_;
    bool escaped = false;
    for (;;) {
      if (i_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        if (escaped) {
          scratch.append(s_.data() + run, i_ - run);
          out = scratch;
        } else {
          out = s_.substr(start, i_ - start);
        }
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
      if (!escaped) scratch.clear();
      escaped = true;
      scratch.append(s_.data() + run, i_ - run);
      if (!escape(scratch)) return false;
      run = i_;
    }
  }

  bool text(std::string& out) {
    std::string_view v;
    if (!text(v, out)) return false;
    if (v.data() != out.data()) out.assign(v);
    return true;
  }

  // A JSON array of strings.
  bool texts(std::vector<std::string>& out) {
    return list([&] { return text(out.emplace_back()); });
  }

  // The same as views of the text, or of decoded copies put into `decoded`.
  bool texts(std::vector<std::string_view>& out, std::deque<std::string>& decoded) {
    std::string scratch;
    return list([&] {
      std::string_view v;
      if (!text(v, scratch)) return false;
      if (v.data() == scratch.data()) v = decoded.emplace_back(v);
      out.push_back(v);
      return true;
    });
  }

 private:
  template <class Item>
  bool list(Item item) {
    if (!literal("[")) return false;
    if (literal("]")) return true;
    for (;;) {
      if (!item()) return false;
      if (literal("]")) return true;
      if (!literal(",")) return false;
    }
  }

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

// The compact form; `both` as views into `paths` when it is given, else in
// the state.
std::optional<State> compact_state(std::string_view text, std::vector<std::string_view>* paths,
                                   std::deque<std::string>* decoded) {
  CompactReader r(text);
  State s;
  if (!r.literal("{\"both\":") || !(paths ? r.texts(*paths, *decoded) : r.texts(s.both)) || !r.literal(",\"sent\":") ||
      !r.texts(s.sent) || !r.literal(",\"album\":") || !r.text(s.album)) {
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

}  // namespace

std::optional<State> state_from_compact_text(std::string_view text) { return compact_state(text, nullptr, nullptr); }

std::optional<State> read_state_text(std::string text, PathSet::Unindexed& both) {
  PathSet::Unindexed paths;
  auto kept = std::make_unique<const std::string>(std::move(text));
  if (auto s = compact_state(*kept, &paths.views, &paths.decoded)) {
    paths.text = std::move(kept);
    both = std::move(paths);
    return s;
  }
  auto s = json::read_text<State>(*kept);
  if (!s) return std::nullopt;
  paths = {};  // what the compact reader took before it gave up
  for (std::string& p : s->both) paths.views.push_back(paths.decoded.emplace_back(std::move(p)));
  s->both.clear();
  both = std::move(paths);
  return std::move(*s);
}

std::optional<State> read_state_text(std::string text, PathSet& both) {
  PathSet::Unindexed paths;
  auto s = read_state_text(std::move(text), paths);
  if (s) both = PathSet(std::move(paths));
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
