// The program entry: the desktop window around the application's dispatcher
// (app/window.hpp). Automation is never allowed here.
#include "app/window.hpp"

int main(int argc, char** argv) {
  brimvale::run_desktop(argc, argv, [](brimvale::GtkHost& host) { return brimvale::wire_app_window(host); });
}
