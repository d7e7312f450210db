/*
 * Builds the reader's standard messages that the record tables return. Each one is a plain Error
 * holding only the formatted text, and `unknown_variant` words its list of expected tags by how
 * many there are.
 */
#include "platform/json/record.hpp"

#include <fmt/format.h>

namespace brimvale::json {

Error missing_field(std::string_view key) { return Error(fmt::format("missing field `{}`", key)); }

Error duplicate_field(std::string_view key) { return Error(fmt::format("duplicate field `{}`", key)); }

Error invalid_type(const Value& v, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

Error invalid_value(const Value& v, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", describe(v), expected));
}

Error invalid_length(std::size_t n, std::string_view expected) {
  return Error(fmt::format("invalid length {}, expected {}", n, expected));
}

Error unknown_variant(std::string_view value, std::span<const std::string_view> expected) {
  std::string list;
  // With tags {"a", "b", "c"} this gives "unknown variant `x`, expected one of `a`, `b`, `c`", and
  // with two tags it gives "`a` or `b`".
  switch (expected.size()) {
    case 0:
      list = "there are no variants";
      break;
    case 1:
      list = fmt::format("`{}`", expected[0]);
      break;
    case 2:
      list = fmt::format("`{}` or `{}`", expected[0], expected[1]);
      break;
    default:
      list = "one of ";
      for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i) list += ", ";
        list += fmt::format("`{}`", expected[i]);
      }
  }
  // With no tags the list stands in place of "expected": "unknown variant `x`, there are no
  // variants".
  if (expected.empty()) return Error(fmt::format("unknown variant `{}`, {}", value, list));
  return Error(fmt::format("unknown variant `{}`, expected {}", value, list));
}

// Only n == 1 is singular, so 0 gives "0 elements".
std::string elements(std::size_t n) { return fmt::format("{} element{}", n, n == 1 ? "" : "s"); }

}  // namespace brimvale::json
