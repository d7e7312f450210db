// Byte sizes the tests write their fixtures in.
#pragma once

#include <cstdint>

namespace brimvale::test {

inline constexpr std::uint64_t kMiB = 1 << 20;

}  // namespace brimvale::test
