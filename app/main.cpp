// The program entry: the desktop window around the application's dispatcher
// (app/window.hpp). Automation is never allowed here.
#include <cstdlib>
#include <optional>
#include <string>

#include "app/window.hpp"
#include "core/jobs/download_bundle.hpp"

int main(int argc, char** argv) {
  brimvale::map_large_allocations();
  const std::string bus_id = brimvale::instance_bus_id([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  });
  brimvale::run_desktop(argc, argv, [](brimvale::GtkHost& host) { return brimvale::wire_app_window(host); }, bus_id);
}
