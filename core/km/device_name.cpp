/*
 * Finds a host name in the environment, then from the `hostname` program, and builds the device
 * name from it.
 */
#include "core/km/device_name.hpp"

#include <fmt/format.h>

#include "platform/os/process.hpp"
#include "platform/text.hpp"

namespace brimvale {

std::string hostname_program() {
  auto ran = run_process(ProcessOptions{.program = "hostname", .capture_output = true}, CancelToken());
  if (!ran) return {};
  std::string text = utf8_lossy(ran->output);
  return std::string(trim_white_space(text));
}

std::string device_name(const std::function<std::optional<std::string>(const char*)>& getenv,
                        const std::function<std::string()>& run_hostname) {
  std::string host;
  auto computer = getenv("COMPUTERNAME");
  // A COMPUTERNAME that is not valid UTF-8 falls through to HOSTNAME, but a valid empty one does
  // not, and the empty result then runs the program.
  if (computer && valid_utf8(*computer)) {
    host = *computer;
  } else if (auto h = getenv("HOSTNAME"); h && valid_utf8(*h)) {
    host = *h;
  }
  if (host.empty()) host = run_hostname();
  // With COMPUTERNAME unset and HOSTNAME "box", the result is "box (Linux)".
  if (host.empty()) return fmt::format("Brimvale trên {}", system_name);
  return fmt::format("{} ({})", host, system_name);
}

}  // namespace brimvale
