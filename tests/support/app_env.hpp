// The start-up inputs of an App for tests: a data folder, a clock, an in-memory
// credential store, only the environment variables a test names, and no sync
// scheduler.
// Header-only: it needs app/, which the support library does not link.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/app.hpp"

namespace brimvale::test {

inline AppEnv test_app_env(const std::filesystem::path& xdg_data_home, Clock& clock,
                           std::map<std::string, std::string> vars = {}) {
  vars["XDG_DATA_HOME"] = xdg_data_home.string();
  AppEnv env;
  env.getenv = [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  env.secrets = std::make_shared<MemorySecretStore>();
  env.clock = &clock;
  // A background loop on the test's clock would count among its sleepers;
  // the scheduler's own tests turn it on.
  env.sync_scheduler = false;
  // The start-up sweep works on the real temporary root; its own tests call it.
  env.sweep_leftovers = false;
  return env;
}

}  // namespace brimvale::test
