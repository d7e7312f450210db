// The program entry: the desktop window around the command dispatcher.
#include "core/build_config.hpp"
#include "platform/desktop/run.hpp"

int main(int argc, char** argv) {
  brimvale::run_desktop(argc, argv, [](brimvale::GtkHost&) -> brimvale::Result<brimvale::DesktopWiring> {
    brimvale::DesktopWiring w;
    // Until the application's dispatcher is wired, the page learns the version only.
    w.dispatch = [](const std::string& name, nlohmann::json, brimvale::Reply reply) {
      if (name == "boot") {
        reply.ok({{"ver", brimvale::build::app_version}});
      } else {
        reply.err("Không có lệnh " + name);
      }
    };
    w.close_hook = [] { return true; };
    return w;
  });
}
