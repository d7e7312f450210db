// The program entry: the desktop window around the application's dispatcher
// (app/window.hpp). Automation is never allowed here.
#include "app/window.hpp"
#include "core/jobs/download_bundle.hpp"

int main(int argc, char** argv) {
  brimvale::map_large_allocations();
  brimvale::run_desktop(argc, argv, [](brimvale::GtkHost& host) { return brimvale::wire_app_window(host); });
}
