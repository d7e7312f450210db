// The name under which this machine signs in ("{host} (Linux)").
//
// Pure apart from `hostname_program`, which starts the `hostname` program
// found on PATH directly (no shell) and waits for it. Any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace brimvale {

// The name of the system the program runs on, as the device name shows it.
inline constexpr const char* system_name = "Linux";

// The trimmed standard output of `hostname` (invalid UTF-8 replaced), or empty
// when the program cannot be started.
std::string hostname_program();

// COMPUTERNAME, else HOSTNAME (values unchanged); when that is empty (also
// when COMPUTERNAME is set but empty), what `run_hostname` prints. Then
// "{host} (Linux)", or "Brimvale trên Linux" when no host name is found.
std::string device_name(const std::function<std::optional<std::string>(const char*)>& getenv,
                        const std::function<std::string()>& run_hostname = hostname_program);

}  // namespace brimvale
