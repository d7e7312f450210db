// The steering protocol of the fake-server processes: one JSON object per
// input line, one JSON answer line each, until the input ends.
#pragma once

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

namespace brimvale::fakes {

inline void answer_line(const nlohmann::json& j) {
  const std::string s = j.dump();
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Answers each line with steer(object); a line that is no JSON object, or
// that steer throws on, answers {"err": text}.
template <class Steer>
void serve_steering_lines(Steer&& steer) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    const nlohmann::json m = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!m.is_object()) {
      answer_line(nlohmann::json{{"err", "not a JSON object"}});
      continue;
    }
    try {
      answer_line(steer(m));
    } catch (const std::exception& e) {
      answer_line(nlohmann::json{{"err", e.what()}});
    }
  }
}

}  // namespace brimvale::fakes
