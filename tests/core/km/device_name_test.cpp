#include "core/km/device_name.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

using Env = std::map<std::string, std::string>;

std::function<std::optional<std::string>(const char*)> env_of(Env e) {
  return [e](const char* name) -> std::optional<std::string> {
    auto it = e.find(name);
    if (it == e.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DeviceName, TheEnvironmentThenTheHostnameProgram) {
  auto program = [] { return std::string("from-program"); };
  struct Case {
    Env env;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{{"COMPUTERNAME", " may lan "}, {"HOSTNAME", "h"}}, " may lan  (Linux)"},
      {{{"HOSTNAME", "h"}}, "h (Linux)"},
      {{{"COMPUTERNAME", ""}, {"HOSTNAME", "h"}}, "from-program (Linux)"},
      {{}, "from-program (Linux)"},
  };
  for (const auto& c : cases) EXPECT_EQ(device_name(env_of(c.env), program), c.want);
  EXPECT_EQ(device_name(env_of({}), [] { return std::string(); }), "Brimvale trên Linux");
}

TEST(DeviceName, HostnameProgramOutputIsTrimmedAndFoundOnPath) {
  test::TempDir dir;
  auto script = dir.write("hostname", "#!/bin/sh\nprintf '  fake-host\\n'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", (dir.path().string() + ":" + saved).c_str(), 1);
  std::string got = hostname_program();
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(got, "fake-host");
  EXPECT_EQ(device_name(env_of({}), [&] { return got; }), "fake-host (Linux)");
}

TEST(DeviceName, NoHostnameProgramGivesNothing) {
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", "/nonexistent-brimvale", 1);
  std::string got = hostname_program();
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(got, "");
}

}  // namespace
}  // namespace brimvale
