// Record tables: a record's JSON form declared once, read and written from it.
//
// A record is a plain struct. Its JSON form is one function found by
// argument-dependent lookup next to the struct:
//
//   struct Pack { std::string fmt; std::uint32_t level = 0; std::uint64_t split_mb = 0; ... };
//   inline auto json_record(json::Tag<Pack>) {
//     return json::record<Pack>("Pack",
//         json::required("fmt", &Pack::fmt),
//         json::required("level", &Pack::level),
//         json::defaulted("split_mb", &Pack::split_mb), ...);
//   }
//
// From that table come both reading forms and both writers:
// - object form: keys in any order, compared exactly; unknown keys ignored;
//   a known key given twice fails; a missing `defaulted` field keeps the value
//   of a default-constructed record (so defaults are the struct's initialisers);
//   a missing `required` one fails after the last member, in declared order;
// - array form: the fields by position; a tail of defaulted fields may be left
//   off; more elements than fields fail;
// - writers: every field, in declared order (`to_json`, `write_compact`,
//   `write_pretty`).
// Field types are anything with a `Codec`: std::string, bool, the fixed-width
// integers (integer literals only, range-checked), double, std::optional<T> (null is
// "none"), std::vector<T>, Value, other records, and tagged unions declared
// with `json::tagged` (std::variant of records, the tag key first when written).
// Messages are the reader's standard ones: missing field `x`, duplicate field
// `x`, invalid type: string "a", expected u32, invalid value: integer `-1`,
// expected u64, invalid length 1, expected struct Pack with 5 elements, unknown
// variant `x`, expected one of `a`, `b`, `c`.
//
// Declare json_record right after the struct, in the same header, so that
// every user sees it. A type with a JSON form of its own (a lenient number,
// say) specialises Codec instead.
//
// Tables are immutable after their first use; reading and writing are pure and
// may run on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/json/value.hpp"
#include "platform/json/write.hpp"

namespace brimvale::json {

using Status = Result<void>;

// ---- the reader's messages -------------------------------------------------

Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error invalid_type(const Value& v, std::string_view expected);
Error invalid_value(const Value& v, std::string_view expected);
Error invalid_length(std::size_t n, std::string_view expected);
Error unknown_variant(std::string_view value, std::span<const std::string_view> expected);
// "1 element", "5 elements".
std::string elements(std::size_t n);

// ---- codecs ----------------------------------------------------------------

// Codec<T>: `static Status read(const Value&, T& out)` and
// `static nlohmann::ordered_json write(const T&)`. Specialise it for a type
// with a JSON form of its own; records use json_record instead.
template <class T>
struct Codec;

template <class T>
struct Tag {};

template <class T>
concept HasRecord = requires { json_record(Tag<T>{}); };

template <>
struct Codec<std::string> {
  static Status read(const Value& v, std::string& out) {
    if (!v.is_string()) return Unexpected(invalid_type(v, "a string"));
    out = v.text;
    return {};
  }
  static nlohmann::ordered_json write(const std::string& s) { return s; }
};

template <>
struct Codec<bool> {
  static Status read(const Value& v, bool& out) {
    if (!v.is_bool()) return Unexpected(invalid_type(v, "a boolean"));
    out = v.boolean;
    return {};
  }
  static nlohmann::ordered_json write(bool b) { return b; }
};

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// Integers accept only integer literals (8, not 8.0 or 8e0) within the type's range.
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
struct Codec<T> {
  static Status read(const Value& v, T& out) {
    constexpr std::string_view name = integer_name<T>();
    if (v.kind == Value::Kind::unsigned_integer) {
      if (v.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return Unexpected(invalid_value(v, name));
      out = static_cast<T>(v.u);
      return {};
    }
    if (v.kind == Value::Kind::signed_integer) {
      if constexpr (std::is_unsigned_v<T>) {
        return Unexpected(invalid_value(v, name));
      } else {
        if (v.i < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
          return Unexpected(invalid_value(v, name));
        out = static_cast<T>(v.i);
        return {};
      }
    }
    return Unexpected(invalid_type(v, name));
  }
  static nlohmann::ordered_json write(T n) { return n; }
};

// Any JSON number; integers convert (rounded to nearest beyond 2^53).
template <>
struct Codec<double> {
  static Status read(const Value& v, double& out) {
    switch (v.kind) {
      case Value::Kind::unsigned_integer: out = static_cast<double>(v.u); return {};
      case Value::Kind::signed_integer: out = static_cast<double>(v.i); return {};
      case Value::Kind::floating: out = v.d; return {};
      default: return Unexpected(invalid_type(v, "f64"));
    }
  }
  static nlohmann::ordered_json write(double x) { return x; }
};

template <>
struct Codec<Value> {
  static Status read(const Value& v, Value& out) {
    out = v;
    return {};
  }
  static nlohmann::ordered_json write(const Value& v) { return to_nlohmann(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Status read(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T tmp{};
    if (auto st = Codec<T>::read(v, tmp); !st) return st;
    out = std::move(tmp);
    return {};
  }
  static nlohmann::ordered_json write(const std::optional<T>& x) {
    if (!x) return nullptr;
    return Codec<T>::write(*x);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Status read(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return Unexpected(invalid_type(v, "a sequence"));
    std::vector<T> tmp;
    tmp.reserve(v.items.size());
    for (const Value& item : v.items) {
      T x{};
      if (auto st = Codec<T>::read(item, x); !st) return st;
      tmp.push_back(std::move(x));
    }
    out = std::move(tmp);
    return {};
  }
  static nlohmann::ordered_json write(const std::vector<T>& xs) {
    auto out = nlohmann::ordered_json::array();
    for (const T& x : xs) out.push_back(Codec<T>::write(x));
    return out;
  }
};

template <class T>
  requires HasRecord<T>
struct Codec<T> {
  static const auto& def() {
    static const auto d = json_record(Tag<T>{});
    return d;
  }
  static Status read(const Value& v, T& out) { return def().read(v, out); }
  static nlohmann::ordered_json write(const T& x) { return def().write(x); }
};

// ---- record tables ---------------------------------------------------------

// `C` reads and writes the member; a field whose JSON form differs from its
// type's usual one (a lenient number) names its own codec.
template <class R, class M, class C = Codec<M>>
struct Field {
  using member_type = M;
  using codec = C;
  std::string_view key;
  M R::*member;
  bool required;
};

// A field that must be present.
template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, true};
}
// A field that may be left out; it then keeps the default-constructed record's value.
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member) {
  return {key, member, false};
}
// The same, read and written by codec `C`.
template <class C, class R, class M>
constexpr Field<R, M, C> defaulted_as(std::string_view key, M R::*member) {
  return {key, member, false};
}

template <class R, class... F>
class RecordDef {
 public:
  static constexpr std::size_t size = sizeof...(F);

  // `expecting` names the record in messages ("struct Pack"); a variant's
  // fields ("struct variant Dest::Drive") say "N elements in sequence" when
  // an array gives too many.
  RecordDef(std::string expecting, bool variant_fields, F... fields)
      : expecting_(std::move(expecting)),
        variant_fields_(variant_fields),
        fields_(fields...),
        keys_{fields.key...},
        required_{fields.required...} {}

  const std::string& expecting() const { return expecting_; }
  std::string_view key(std::size_t i) const { return keys_[i]; }
  // The field number of `key` (exact comparison), or `size` when no field has it.
  std::size_t index_of(std::string_view key) const {
    for (std::size_t i = 0; i < size; ++i)
      if (keys_[i] == key) return i;
    return size;
  }

  Status read(const Value& v, R& out) const {
    if (v.is_object()) return read_members(v.members, nullptr, out);
    if (v.is_array()) return read_items(v.items, out);
    return Unexpected(invalid_type(v, expecting_));
  }

  // Object form; members keyed `*skip` are passed over (a union's tag).
  Status read_members(std::span<const Member> members, const std::string_view* skip, R& out) const {
    R tmp{};
    std::array<bool, size> seen{};
    for (const Member& m : members) {
      if (skip && m.key == *skip) continue;
      std::size_t i = index_of(m.key);
      if (i == size) continue;
      if (seen[i]) return Unexpected(duplicate_field(keys_[i]));
      seen[i] = true;
      if (auto st = read_at(i, m.value, tmp); !st) return st;
    }
    for (std::size_t i = 0; i < size; ++i) {
      if (!seen[i] && required_[i]) return Unexpected(missing_field(keys_[i]));
    }
    out = std::move(tmp);
    return {};
  }

  // Array form.
  Status read_items(std::span<const Value> items, R& out) const {
    R tmp{};
    const std::size_t n = items.size();
    for (std::size_t i = 0; i < n && i < size; ++i) {
      if (auto st = read_at(i, items[i], tmp); !st) return st;
    }
    for (std::size_t i = n; i < size; ++i) {
      if (required_[i]) return Unexpected(invalid_length(n, expecting_ + " with " + elements(size)));
    }
    if (n > size) {
      return Unexpected(invalid_length(
          n, variant_fields_ ? elements(size) + " in sequence" : std::string("fewer elements in array")));
    }
    out = std::move(tmp);
    return {};
  }

  nlohmann::ordered_json write(const R& r) const {
    auto obj = nlohmann::ordered_json::object();
    write_into(r, obj);
    return obj;
  }

  // Calls `fn(field)` for each field in declared order while it returns true;
  // false when one returned false.
  template <class Fn>
  bool for_each_field(Fn&& fn) const {
    return std::apply([&](const auto&... f) { return (fn(f) && ...); }, fields_);
  }

  void write_into(const R& r, nlohmann::ordered_json& obj) const {
    std::apply(
        [&](const auto&... f) {
          ((obj[std::string(f.key)] = std::decay_t<decltype(f)>::codec::write(r.*(f.member))),
           ...);
        },
        fields_);
  }

 private:
  template <std::size_t I>
  Status read_one(const Value& v, R& r) const {
    const auto& f = std::get<I>(fields_);
    return std::decay_t<decltype(f)>::codec::read(v, r.*(f.member));
  }

  template <std::size_t... I>
  Status read_at_impl(std::size_t i, const Value& v, R& r, std::index_sequence<I...>) const {
    Status st;
    (void)((i == I && (st = read_one<I>(v, r), true)) || ...);
    return st;
  }

  Status read_at(std::size_t i, const Value& v, R& r) const {
    return read_at_impl(i, v, r, std::index_sequence_for<F...>{});
  }

  std::string expecting_;
  bool variant_fields_;
  std::tuple<F...> fields_;
  std::array<std::string_view, size> keys_;
  std::array<bool, size> required_;
};

// The table of record R, named "struct {name}" in messages.
template <class R, class... F>
RecordDef<R, F...> record(std::string_view name, F... fields) {
  return RecordDef<R, F...>("struct " + std::string(name), false, fields...);
}

// ---- tagged unions ---------------------------------------------------------

template <class A, class Def>
struct Alternative {
  using type = A;
  std::string_view tag;
  Def def;
};

// One variant of a tagged union: its tag value, its full name for messages
// ("Dest::Drive") and its fields.
template <class A, class... F>
Alternative<A, RecordDef<A, F...>> alternative(std::string_view tag, std::string_view full_name, F... fields) {
  return {tag, RecordDef<A, F...>("struct variant " + std::string(full_name), true, fields...)};
}

// A std::variant of records, told apart by the string under `tag_key`: in the
// object form at any place among the keys, in the array form first. Written
// with the tag first, then the variant's fields.
template <class V, class... Alts>
class TaggedDef {
 public:
  static constexpr std::size_t size = sizeof...(Alts);

  TaggedDef(std::string_view name, std::string_view tag_key, Alts... alts)
      : expecting_("internally tagged enum " + std::string(name)),
        tag_key_(tag_key),
        alts_(alts...),
        tags_{alts.tag...} {}

  Status read(const Value& v, V& out) const {
    if (v.is_object()) {
      const Value* tag = nullptr;
      std::size_t alt = size;
      for (const Member& m : v.members) {
        if (m.key != tag_key_) continue;
        if (tag) return Unexpected(duplicate_field(tag_key_));
        tag = &m.value;
        auto which = match(m.value);
        if (!which) return Unexpected(which.error());
        alt = *which;
      }
      if (!tag) return Unexpected(missing_field(tag_key_));
      return read_alt(alt, out, [&](const auto& def, auto& tmp) {
        return def.read_members(v.members, &tag_key_, tmp);
      });
    }
    if (v.is_array()) {
      if (v.items.empty()) return Unexpected(missing_field(tag_key_));
      auto which = match(v.items.front());
      if (!which) return Unexpected(which.error());
      std::span<const Value> rest(v.items.data() + 1, v.items.size() - 1);
      return read_alt(*which, out, [&](const auto& def, auto& tmp) { return def.read_items(rest, tmp); });
    }
    return Unexpected(invalid_type(v, expecting_));
  }

  nlohmann::ordered_json write(const V& x) const {
    auto obj = nlohmann::ordered_json::object();
    std::visit(
        [&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          std::apply(
              [&](const auto&... alt) {
                (void)((write_if<A>(alt, a, obj)) || ...);
              },
              alts_);
        },
        x);
    return obj;
  }

 private:
  Result<std::size_t> match(const Value& t) const {
    if (!t.is_string()) return Unexpected(invalid_type(t, "variant identifier"));
    for (std::size_t i = 0; i < size; ++i)
      if (tags_[i] == t.text) return i;
    return Unexpected(unknown_variant(t.text, tags_));
  }

  template <class A, class Alt>
  bool write_if(const Alt& alt, const A& a, nlohmann::ordered_json& obj) const {
    if constexpr (std::is_same_v<typename Alt::type, A>) {
      obj[std::string(tag_key_)] = std::string(alt.tag);
      alt.def.write_into(a, obj);
      return true;
    } else {
      return false;
    }
  }

  template <class Fn, std::size_t... I>
  Status read_alt_impl(std::size_t i, V& out, Fn&& fn, std::index_sequence<I...>) const {
    Status st;
    (void)((i == I && (st = read_one<I>(out, fn), true)) || ...);
    return st;
  }

  template <std::size_t I, class Fn>
  Status read_one(V& out, Fn& fn) const {
    const auto& alt = std::get<I>(alts_);
    typename std::decay_t<decltype(alt)>::type tmp{};
    if (auto st = fn(alt.def, tmp); !st) return st;
    out = std::move(tmp);
    return {};
  }

  template <class Fn>
  Status read_alt(std::size_t i, V& out, Fn&& fn) const {
    return read_alt_impl(i, out, fn, std::index_sequence_for<Alts...>{});
  }

  std::string expecting_;
  std::string_view tag_key_;
  std::tuple<Alts...> alts_;
  std::array<std::string_view, size> tags_;
};

// The table of a tagged union V (a std::variant of the alternatives' types).
template <class V, class... Alts>
TaggedDef<V, Alts...> tagged(std::string_view name, std::string_view tag_key, Alts... alts) {
  return TaggedDef<V, Alts...>(name, tag_key, alts...);
}

// ---- entry points ----------------------------------------------------------

template <class T>
Result<T> read(const Value& v) {
  T out{};
  if (auto st = Codec<T>::read(v, out); !st) return Unexpected(st.error());
  return out;
}

// Strict text (a data file): see `parse`.
template <class T>
Result<T> read_text(std::string_view text) {
  auto v = parse(text);
  if (!v) return Unexpected(v.error());
  return read<T>(*v);
}

// An already-parsed value (a page argument).
template <class T, class J>
  requires(std::is_same_v<J, nlohmann::json> || std::is_same_v<J, nlohmann::ordered_json>)
Result<T> read_parsed(const J& j) {
  auto v = from_nlohmann(j);
  if (!v) return Unexpected(v.error());
  return read<T>(*v);
}

template <class T>
nlohmann::ordered_json to_json(const T& x) {
  return Codec<T>::write(x);
}

template <class T>
std::string write_compact(const T& x) {
  return dump_compact(to_json(x));
}

template <class T>
std::string write_pretty(const T& x) {
  return dump_pretty(to_json(x));
}

}  // namespace brimvale::json
