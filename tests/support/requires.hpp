// BRIMVALE_REQUIRE_ENV(condition, what): the start of a test that needs
// something of its surroundings (a display, a session bus). Without it the
// test is skipped on a developer's machine, but fails when CI is set to
// "true": a CI run that silently skipped the window or keyring suites would
// report green without having run them.
#pragma once

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace brimvale::test {

inline bool running_under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace brimvale::test

#define BRIMVALE_REQUIRE_ENV(condition, what)                                  \
  do {                                                                         \
    if (!(condition)) {                                                        \
      if (::brimvale::test::running_under_ci()) FAIL() << (what) << " (CI=true)"; \
      GTEST_SKIP() << (what);                                                  \
    }                                                                          \
  } while (false)
