// What commands ask of the window besides the page: links and folders opened
// outside, a file shown in the file manager, the open dialogs.
#include <gtest/gtest.h>

#include "tests/support/requires.hpp"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "tests/desktop/desktop_support.hpp"

namespace brimvale {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;
using testing::TestHost;
namespace fs = std::filesystem;

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips the whole test when GTK cannot open a display.
    BRIMVALE_REQUIRE_ENV(testing::gtk_ready(), "no display");
    dir = fs::temp_directory_path() / ("brimvale-host-" + std::to_string(::getpid()));
    // The folder name holds a space, so expected launches must match the escaped URI that GIO
    // produces, not the raw path.
    fs::create_directories(dir / "sub dir");
    std::ofstream(dir / "sub dir" / "run-me.sh") << "#!/bin/sh\n";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed clean-up from throwing in TearDown.
    fs::remove_all(dir, ec);
  }
  std::string uri_of(const fs::path& p) {
    // Builds the file URI the same way GIO does, which is the form the host is expected to hand to
    // its launcher.
    GFile* f = g_file_new_for_path(p.c_str());
    gchar* u = g_file_get_uri(f);
    std::string s = u;
    g_free(u);
    g_object_unref(f);
    return s;
  }
  fs::path dir;
};

TEST_F(HostTest, OpenUriTakesWebLinksAndFoldersButNeverAFile) {
  GtkHostOptions opts;
  // No test claims this bus name, so no file manager can answer on it.
  opts.file_manager_bus = "vn.kelmora.brimvale.NoFileManager";
  TestHost th(std::move(opts));
  GtkHost& host = *th.host;
  // Accepted: a web link, a link with an empty host, and an existing folder given as a plain path.
  EXPECT_TRUE(host.open_uri("https://drive.google.com/open?id=1").has_value());
  EXPECT_TRUE(host.open_uri("http://").has_value());
  EXPECT_TRUE(host.open_uri((dir / "sub dir").string()).has_value());
  // Refused, all with one text: the script by path and by file URI, a path that does not exist, a
  // mailto link and an upper-case scheme.
  for (const std::string& bad : {(dir / "sub dir" / "run-me.sh").string(), (dir / "missing").string(),
                                 std::string("mailto:a@b.c"), std::string("HTTPS://x"),
                                 uri_of(dir / "sub dir" / "run-me.sh")}) {
    auto r = host.open_uri(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().text(), "Liên kết không hợp lệ");
  }
  // Only accepted inputs reach the launcher, in call order. The folder given as a path arrives as
  // its file URI.
  EXPECT_EQ(th.launched(), (std::vector<std::string>{"https://drive.google.com/open?id=1", "http://",
                                                     uri_of(dir / "sub dir")}));
}

// A stand-in file manager on the session bus that records what it was asked to show.
struct FakeFileManager {
  // Exports a ShowItems method on the session bus and records each URI it is sent. owned turns
  // true only once the bus grants the name, and tests wait for that before using it.
  explicit FakeFileManager(std::string name) : bus_name(std::move(name)) {
    static const char* xml =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The table is static and shared. Per-object state reaches the handler only through the
    // user-data pointer, which is this.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
          auto* fm = static_cast<FakeFileManager*>(self);
          GVariantIter* it;
          const gchar* startup;
          // "as" yields an iterator that must be freed afterwards; "&s" borrows the startup string
          // without copying it.
          g_variant_get(params, "(as&s)", &it, &startup);
          const gchar* uri;
          // "&s" borrows each string for one turn of the loop, so it is copied into shown before
          // the next turn.
          while (g_variant_iter_loop(it, "&s", &uri)) {
            // shown is read by seen() under the same mutex.
            std::lock_guard lock(fm->mu);
            fm->shown.emplace_back(uri);
          }
          g_variant_iter_free(it);
          // Replies with no value, which matches a method that has only in-arguments.
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a call arriving as soon as the
    // name is owned finds it.
    reg = g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", info->interfaces[0],
                                            &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    owner = g_bus_own_name_on_connection(conn, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                         [](GDBusConnection*, const gchar*, gpointer self) {
                                           static_cast<FakeFileManager*>(self)->owned = true;
                                         },
                                         nullptr, this, nullptr);
  }
  // Gives up the name and the object before dropping the connection reference that g_bus_get_sync
  // returned.
  ~FakeFileManager() {
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(conn, reg);
    g_object_unref(conn);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return shown;
  }
  std::string bus_name;
  GDBusConnection* conn = nullptr;
  guint reg = 0, owner = 0;
  bool owned = false;
  std::mutex mu;
  std::vector<std::string> shown;
};

TEST_F(HostTest, ShowItemAsksTheFileManagerAndOtherwiseOpensTheFolderNeverTheFile) {
  BRIMVALE_REQUIRE_ENV(g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr, "no session bus");
  // The process id in the name keeps parallel runs from colliding on the bus.
  std::string name = "vn.kelmora.brimvale.TestFileManager" + std::to_string(::getpid());
  FakeFileManager fm(name);
  // The name is granted asynchronously through the main loop, so the test pumps until the acquired
  // callback has run.
  ASSERT_TRUE(pump_until([&] { return fm.owned; }, 5s));
  GtkHostOptions opts;
  opts.file_manager_bus = name;
  TestHost th(std::move(opts));
  fs::path file = dir / "sub dir" / "run-me.sh";
  // The answer comes at once; the file manager is asked from the main loop.
  EXPECT_TRUE(th.host->show_item(file.string()).has_value());
  // The fake answers through the main loop, so the test must pump for the call to arrive.
  ASSERT_TRUE(pump_until([&] { return !fm.seen().empty(); }, 10s));
  // Exactly one URI: the file itself, escaped, and not its folder.
  EXPECT_EQ(fm.seen(), std::vector<std::string>{uri_of(file)});
  // A short extra pump gives any stray launch time to show up in the check below.
  testing::pump_for(100ms);
  EXPECT_TRUE(th.launched().empty());

  GtkHostOptions none;
  none.file_manager_bus = "vn.kelmora.brimvale.NoFileManager";
  TestHost fallback(std::move(none));
  // Here show_item is called from another thread. The folder launch still happens only while this
  // thread pumps below.
  std::thread([&] { EXPECT_TRUE(fallback.host->show_item(file.string()).has_value()); }).join();
  ASSERT_TRUE(pump_until([&] { return !fallback.launched().empty(); }, 10s));
  // Without a file manager, the folder that holds the file is launched, never the file.
  EXPECT_EQ(fallback.launched(), std::vector<std::string>{uri_of(dir / "sub dir")});
}

// The fallback dialog GTK shows without a desktop portal.
GtkFileChooser* open_dialog(std::string* title) {
  // Scans every toplevel. When more than one visible chooser exists, the last in the list wins,
  // and its title goes to *title.
  GtkFileChooser* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found = GTK_FILE_CHOOSER(l->data);
      const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
      *title = t ? t : "";
    }
  }
  g_list_free(tops);
  return found;
}

TEST_F(HostTest, PickShowsTheDialogOfItsKindAndHandsTheAnswerToTheWaitingThread) {
  TestHost th;
  GtkHost& host = *th.host;
  struct Case {
    PickKind kind;
    const char* title;
    GtkFileChooserAction action;
    bool multiple;
    bool accept;
  };
  // The two multi-select kinds are cancelled to check the empty answer. Only one_folder is
  // accepted, after its folder is set.
  const Case cases[] = {
      {PickKind::folders, "Chọn thư mục cần tải lên", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, true, false},
      {PickKind::files, "Chọn tệp cần tải lên", GTK_FILE_CHOOSER_ACTION_OPEN, true, false},
      {PickKind::one_folder, "Chọn thư mục trên máy", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<std::string> answer{"unset"};
    bool done = false;
    // pick blocks its thread until the dialog answers, so it runs on a worker while this thread
    // pumps the loop that shows the dialog.
    std::thread waiter([&] {
      answer = host.pick(c.kind, c.title);
      done = true;
    });
    std::string title;
    GtkFileChooser* dlg = nullptr;
    ASSERT_TRUE(pump_until([&] { return (dlg = open_dialog(&title)) != nullptr; }, 10s));
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(gtk_file_chooser_get_action(dlg), c.action);
    EXPECT_EQ(gtk_file_chooser_get_select_multiple(dlg), c.multiple);
    // After 200 ms of pumping, the worker must still be waiting, because pick returns only after a
    // response.
    testing::pump_for(200ms);
    EXPECT_FALSE(done);
    if (c.accept) {
      // The pump after setting the folder lets the chooser process the change before the accept
      // reads its selection.
      gtk_file_chooser_set_current_folder(dlg, (dir / "sub dir").c_str());
      testing::pump_for(300ms);
      gtk_dialog_response(GTK_DIALOG(dlg), GTK_RESPONSE_ACCEPT);
    } else {
      gtk_dialog_response(GTK_DIALOG(dlg), GTK_RESPONSE_CANCEL);
    }
    ASSERT_TRUE(pump_until([&] { return done; }, 10s));
    waiter.join();
    if (c.accept) {
      // The accepted answer is the folder as a plain path, not as a URI.
      EXPECT_EQ(answer, std::vector<std::string>{(dir / "sub dir").string()});
    } else {
      EXPECT_TRUE(answer.empty());
    }
    // Waits for the dialog to go away so the next case's scan does not find this one.
    pump_until([&] { std::string t; return open_dialog(&t) == nullptr; }, 5s);
  }
}

TEST_F(HostTest, PickWithoutATitleSetsNoneOfItsOwn) {
  TestHost th;
  std::vector<std::string> answer{"unset"};
  bool done = false;
  std::thread waiter([&] {
    answer = th.host->pick(PickKind::files, "");
    done = true;
  });
  std::string title;
  GtkFileChooser* dlg = nullptr;
  ASSERT_TRUE(pump_until([&] { return (dlg = open_dialog(&title)) != nullptr; }, 10s));
  EXPECT_EQ(title, "");
  // Closing the dialog by its window counts the same as cancel: the answer is empty.
  gtk_dialog_response(GTK_DIALOG(dlg), GTK_RESPONSE_DELETE_EVENT);
  ASSERT_TRUE(pump_until([&] { return done; }, 10s));
  waiter.join();
  EXPECT_TRUE(answer.empty());
}

TEST_F(HostTest, APickWaitingOnAWorkerEndsCancelledWhenTheWindowGoesAway) {
  struct Case {
    const char* name;
    void (*leave)(GtkHost&);
  };
  // Two ways the window can go away while the dialog is still open.
  const Case cases[] = {
      {"exit requested", [](GtkHost& h) { h.request_exit(0); }},
      {"window destroyed", [](GtkHost& h) { gtk_widget_destroy(h.window()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost th;
    std::vector<std::string> answer{"unset"};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      answer = th.host->pick(PickKind::files, "Chọn tệp cần tải lên");
      done = true;
    });
    std::string title;
    ASSERT_TRUE(pump_until([&] { return open_dialog(&title) != nullptr; }, 10s));
    // Runs on the main thread while the worker is still inside pick.
    c.leave(*th.host);
    ASSERT_TRUE(pump_until([&] { return done.load(); }, 10s));
    waiter.join();
    // The waiting thread gets the same empty answer as a cancel.
    EXPECT_TRUE(answer.empty());
    // The dialog does not outlive the answer.
    EXPECT_TRUE(pump_until([&] { std::string t; return open_dialog(&t) == nullptr; }, 10s));
  }
}

}  // namespace
}  // namespace brimvale
