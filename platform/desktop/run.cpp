#include "platform/desktop/run.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include <gtk/gtk.h>

namespace brimvale {
namespace {

constexpr const char* no_thread_text = "unable to create thread with 8MiB stack";
constexpr const char* desktop_entry_class = "brimvale";

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

// Set by the program (run_desktop): a stop is also shown on screen, since a
// program started from the menu has no terminal to show its stderr. The test
// tools stop with the line alone.
bool g_stop_on_screen = false;
bool g_gtk_started = false;

// The stop's text in a message dialog, when there is a display to show it on;
// returns when the user has closed it.
void show_stop(const std::string& line) {
  if (!g_gtk_started) g_gtk_started = gtk_init_check(nullptr, nullptr);
  if (!g_gtk_started) return;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", line.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Đóng", GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(dialog), "Brimvale");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  (void)gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

[[noreturn]] void stop(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (g_stop_on_screen) show_stop(line);
  end_process(startup_failed_code);
}

// The wiring's clean-up for the end of the process (main thread only).
std::function<void()>& after_close_hook() {
  static std::function<void()> hook;
  return hook;
}

struct StartupJob {
  std::optional<Result<AppConfig>> out;
};

void* startup_main(void* p) {
  auto* job = static_cast<StartupJob*>(p);
  job->out = app_context();
  return nullptr;
}

}  // namespace

Result<AppConfig> build_config_on_startup_thread() {
  StartupJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t th;
  int rc = pthread_create(&th, &attr, startup_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(no_thread_text);
  pthread_join(th, nullptr);
  return std::move(*job.out);
}

AppConfig start_desktop(int& argc, char**& argv) {
  pthread_setname_np(pthread_self(), "main");

  Result<AppConfig> config = build_config_on_startup_thread();
  if (!config) {
    if (config.error().text() == no_thread_text) stop(no_thread_text);
    stop("configuration failed during creation: " + config.error().text());
  }

  // The desktop entry is brimvale.desktop with StartupWMClass=brimvale: the
  // program name is the Wayland application id, and both halves of the X
  // window class say the same, so docks and task switchers find the entry.
  g_set_prgname(desktop_entry_class);
  g_set_application_name(config->product_name.c_str());
  GError* err = nullptr;
  if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &err)) {
    std::string why = err && err->message ? err->message : "no display";
    g_clear_error(&err);
    stop(std::string(startup_failed_text) + ": " + why);
  }
  g_gtk_started = true;
  gdk_set_program_class(desktop_entry_class);
  return std::move(*config);
}

void wire_desktop(GtkHost& host, const DesktopSetup& setup) {
  Result<DesktopWiring> wiring = setup(host);
  if (!wiring) {
    // The window never gets a page: only the message stays on screen.
    host.close_window();
    stop(std::string(startup_failed_text) + ": " + wiring.error().text());
  }
  host.set_dispatch(std::move(wiring->dispatch));
  host.set_close_hook(std::move(wiring->close_hook));
  after_close_hook() = std::move(wiring->after_close);
  host.load_page();
}

void end_desktop(int code, GtkHost* host) {
  // The user sees the window go before any clean-up makes them wait.
  if (host) host->close_window();
  if (auto& after = after_close_hook()) {
    std::function<void()> run = std::move(after);
    after = nullptr;
    run();
  }
  end_process(code);
}

void run_desktop(int argc, char** argv, DesktopSetup setup, const std::string& bus_id) {
  g_stop_on_screen = true;
  AppConfig config = start_desktop(argc, argv);
  GApplication* unique = nullptr;
  if (!bus_id.empty() && g_application_id_is_valid(bus_id.c_str())) {
    unique = g_application_new(bus_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* err = nullptr;
    if (!g_application_register(unique, nullptr, &err)) {
      // The name cannot be had: this start goes on alone.
      g_clear_error(&err);
      g_clear_object(&unique);
    } else if (g_application_get_is_remote(unique)) {
      // The running window comes to the front; the request must leave before
      // the process does.
      g_application_activate(unique);
      if (GDBusConnection* bus = g_application_get_dbus_connection(unique)) {
        (void)g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      }
      end_process(0);
    }
  }
  static GtkHost* host = new GtkHost(config);  // lives until the process ends
  if (unique) {
    g_signal_connect(unique, "activate", G_CALLBACK(+[](GApplication*, gpointer) {
                       if (GtkWidget* w = host->window()) gtk_window_present(GTK_WINDOW(w));
                     }), nullptr);
  }
  static DesktopSetup pending = std::move(setup);
  host->run_on_main([] {
    wire_desktop(*host, pending);
    pending = nullptr;
  });
  const int code = host->run();
  end_desktop(code, host);
}

}  // namespace brimvale
