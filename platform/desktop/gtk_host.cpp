#include "platform/desktop/gtk_host.hpp"

#include <atomic>
#include <deque>
#include <chrono>
#include <future>
#include <thread>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/desktop/bridge.hpp"
#include "platform/mutex.hpp"

namespace brimvale {
namespace {

std::thread::id g_main_thread;

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// Functions posted to the main thread, run in the order they were posted (one
// idle source drains them; GLib alone does not order sources from different
// threads against calls made on the main thread itself).
class MainQueue {
 public:
  void post(std::function<void()> fn) {
    MutexLock lock(mu_);
    q_.push_back(std::move(fn));
    if (scheduled_) return;
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
  }

 private:
  static gboolean drain(gpointer self_ptr) {
    auto* self = static_cast<MainQueue*>(self_ptr);
    for (;;) {
      std::function<void()> fn;
      {
        MutexLock lock(self->mu_);
        if (self->q_.empty()) {
          self->scheduled_ = false;
          return G_SOURCE_REMOVE;
        }
        fn = std::move(self->q_.front());
        self->q_.pop_front();
      }
      fn();
    }
  }

  Mutex mu_;
  std::deque<std::function<void()>> q_ GUARDED_BY(mu_);
  bool scheduled_ GUARDED_BY(mu_) = false;
};

// One for the process: replies and events outlive any one window.
MainQueue& main_queue() {
  static MainQueue* q = new MainQueue;
  return *q;
}

// Drops a reference of a main-thread object on the main thread, wherever its
// holder dies.
template <void (*Unref)(gpointer)>
void release_on_main(gpointer obj) {
  if (!obj) return;
  if (on_main_thread()) {
    Unref(obj);
    return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer o) -> gboolean {
        Unref(o);
        return G_SOURCE_REMOVE;
      },
      obj, nullptr);
}

void unref_reply(gpointer r) { webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(r)); }

// The page's pending answer: WebKit's reply handle and the script context to
// build the answer value in. Both are main-thread objects.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* ctx = nullptr;
  ~PendingReply() {
    release_on_main<unref_reply>(reply);
    release_on_main<g_object_unref>(ctx);
  }
  void answer(const ReplyValue& v) {
    std::string text = reply_envelope(v);
    g_autoptr(JSCValue) value = jsc_value_new_string(ctx, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
  }
};

}  // namespace

Result<void> launch_default_for_uri(const std::string& uri) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return {};
  // GLib's own message is English and says nothing of what was being opened:
  // the user is told which program was missing or failed.
  const bool none = err && err->domain == G_IO_ERROR &&
                    (err->code == G_IO_ERROR_NOT_SUPPORTED || err->code == G_IO_ERROR_NOT_FOUND);
  g_clear_error(&err);
  const bool web = is_web_link(uri);
  std::string what = web ? "trình duyệt" : uri.starts_with("file:") ? "trình quản lý tệp" : "chương trình mở liên kết";
  if (none) return fail("Không mở được " + what + ": máy này chưa có " + what + " nào được đặt làm mặc định.");
  return fail("Không mở được " + what + ".");
}

struct GtkHost::Core : std::enable_shared_from_this<GtkHost::Core> {
  AppConfig config;
  GtkHostOptions opts;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  GMainLoop* loop = nullptr;
  Dispatch dispatch;
  CloseHook close_hook;
  std::atomic<bool> exit_requested{false};
  std::atomic<bool> window_gone{false};
  std::atomic<int> code{0};
  bool drag_inside = false;
  // The page has finished loading in a live web process: it can be asked
  // (the quit question). False from a web process's end until the reload.
  bool page_alive = false;
  gint64 last_reload_us = 0;
  guint reload_source = 0;
  GtkWidget* quit_dialog = nullptr;  // the native quit question, while shown

  bool shows_app_page() const {
    if (!view) return false;
    const char* uri = webkit_web_view_get_uri(view);
    return uri && is_app_uri(uri);
  }

  void quit_loop() {
    if (loop && g_main_loop_is_running(loop)) g_main_loop_quit(loop);
  }

  void open_external(const std::string& uri) {
    auto launch = opts.launch ? opts.launch : launch_default_for_uri;
    (void)launch(uri);
  }

  void emit_now(std::string_view event, const nlohmann::ordered_json& payload) {
    if (!view || !shows_app_page()) return;
    std::string js = emit_script(event, payload);
    webkit_web_view_evaluate_javascript(view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }

  void destroy_window() {
    if (reload_source) g_source_remove(reload_source);
    reload_source = 0;
    if (quit_dialog) gtk_widget_destroy(quit_dialog);
    quit_dialog = nullptr;
    if (!window) return;
    GtkWidget* w = window;
    g_signal_handlers_disconnect_by_data(w, this);
    if (view) g_signal_handlers_disconnect_by_data(view, this);
    if (ucm) g_signal_handlers_disconnect_by_data(ucm, this);
    if (view) g_object_set_data(G_OBJECT(view), "brimvale-core", nullptr);
    window = nullptr;
    view = nullptr;
    gtk_widget_destroy(w);
  }

  ~Core() {
    destroy_window();
    if (ucm) g_object_unref(ucm);
    if (loop) g_main_loop_unref(loop);
  }
};

namespace {

using Core = GtkHost::Core;

// ---- the app scheme --------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* core = view ? static_cast<Core*>(g_object_get_data(G_OBJECT(view), "brimvale-core"))
                    : nullptr;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_uri(uri)) {
    g_autoptr(GError) e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view p = path && *path ? path : "/";
  Result<ServedFile> served =
      core && core->opts.serve ? core->opts.serve(p) : serve_page_file(p);
  if (!served) {
    g_autoptr(GError) e =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().text().c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    return;
  }
  auto* body = new std::string(std::move(served->bytes));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer b) { delete static_cast<std::string*>(b); }, body);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  for (const auto& [name, value] : served->headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// The scheme belongs to the web context, which every window of the process shares.
void register_app_scheme_once() {
  static bool done = false;
  if (done) return;
  done = true;
  WebKitWebContext* ctx = webkit_web_context_get_default();
  std::string scheme(app_scheme);
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), on_scheme_request, nullptr,
                                         nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
}

// ---- page calls ------------------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* core = static_cast<Core*>(data);
  auto pending = std::make_shared<PendingReply>();
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // The answer may come from any thread; the page's objects live on the main one.
  Reply r([pending](ReplyValue v) mutable {
    auto p = std::move(pending);
    if (on_main_thread()) {
      p->answer(v);
      return;
    }
    main_queue().post([p = std::move(p), v = std::move(v)]() mutable {
      p->answer(v);
      p.reset();
    });
  });
  // Only the program's own page may call commands.
  if (!core->shows_app_page()) {
    r.err(refused_page_text);
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    r.err(bad_call_text);
    return TRUE;
  }
  g_autofree gchar* text = jsc_value_to_string(value);
  Result<BridgeCall> call = parse_bridge_call(text ? text : "");
  if (!call) {
    r.err(call.error().text());
    return TRUE;
  }
  if (!core->dispatch) {
    r.err(not_ready_text);
    return TRUE;
  }
  // The dispatcher may drop the last window reference (quit); keep the core alive.
  auto keep = core->shared_from_this();
  keep->dispatch(call->name, std::move(call->args), std::move(r));
  return TRUE;
}

// ---- what the page may do ----------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* core = static_cast<Core*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A web link the user followed opens in the system browser; scripts cannot
  // launch one on their own.
  if (is_web_link(target) && webkit_navigation_action_is_user_gesture(action)) {
    core->open_external(target);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult*, gpointer) {
  // Nothing left: no menu at all.
  return keep_editing_entries(menu) ? FALSE : TRUE;
}

// ---- the web process ---------------------------------------------------------

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* core = static_cast<Core*>(data);
  if (event == WEBKIT_LOAD_STARTED) core->page_alive = false;
  if (event == WEBKIT_LOAD_FINISHED) core->page_alive = core->shows_app_page();
}

void reload_page(Core* core) {
  core->reload_source = 0;
  if (!core->view) return;
  core->last_reload_us = g_get_monotonic_time();
  std::string uri = std::string(app_origin) + "/index.html";
  webkit_web_view_load_uri(core->view, uri.c_str());
}

// A web process that died (crashed, killed, out of memory) leaves a frozen
// window: the page comes back in a new one. A process that dies again at once
// is given a second before the next try, so a page that kills its process
// cannot keep the machine busy.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* core = static_cast<Core*>(data);
  core->page_alive = false;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || core->reload_source) return;
  gint64 since = g_get_monotonic_time() - core->last_reload_us;
  if (core->last_reload_us == 0 || since > G_USEC_PER_SEC) {
    reload_page(core);
    return;
  }
  core->reload_source = g_timeout_add(1000, [](gpointer d) -> gboolean {
    reload_page(static_cast<Core*>(d));
    return G_SOURCE_REMOVE;
  }, core);
}

// ---- the window ----------------------------------------------------------------

constexpr const char* quit_title_text = "Thoát Brimvale?";
constexpr const char* quit_body_text =
    "Đang có tác vụ chạy. Thoát bây giờ sẽ dừng các tác vụ (tệp đã tải xong vẫn được giữ).";
constexpr const char* quit_cancel_text = "Huỷ";
constexpr const char* quit_ok_text = "Thoát";

// The quit question asked by the window itself, when the close guard refused
// the close and there is no page to ask it: "Thoát" calls the same `quit`
// command the page would call.
void ask_quit_natively(Core* core) {
  if (core->quit_dialog) {
    gtk_window_present(GTK_WINDOW(core->quit_dialog));
    return;
  }
  GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(core->window), GTK_DIALOG_MODAL,
                                        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                        quit_title_text);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", quit_body_text);
  gtk_dialog_add_button(GTK_DIALOG(d), quit_cancel_text, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(d), quit_ok_text, GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(d), quit_title_text);
  core->quit_dialog = d;
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
    auto* c = static_cast<Core*>(data);
    c->quit_dialog = nullptr;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response != GTK_RESPONSE_ACCEPT || !c->dispatch) return;
    auto keep = c->shared_from_this();
    keep->dispatch("quit", nlohmann::json::object(), Reply([](ReplyValue) {}));
  }), core);
  gtk_widget_show(d);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* core = static_cast<Core*>(data);
  if (core->exit_requested) return FALSE;
  auto keep = core->shared_from_this();
  bool allow = !keep->close_hook || keep->close_hook();
  if (!allow && !keep->page_alive && keep->window) ask_quit_natively(keep.get());
  return allow ? FALSE : TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* core = static_cast<Core*>(data);
  core->window = nullptr;
  core->view = nullptr;
  core->window_gone = true;
  core->quit_loop();
}

// Files dragged onto the window. WebKit's own drop target is switched off (it
// would hand the page file objects without paths); the window takes the drop
// and tells the page the local paths.
gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
  auto* core = static_cast<Core*>(data);
  if (!core->drag_inside) {
    core->drag_inside = true;
    core->emit_now("drag-enter", nullptr);
  }
  return FALSE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* core = static_cast<Core*>(data);
  if (core->drag_inside) {
    core->drag_inside = false;
    core->emit_now("drag-leave", nullptr);
  }
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* sel, guint,
                           guint, gpointer data) {
  auto* core = static_cast<Core*>(data);
  core->drag_inside = false;
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(sel)) {
    for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
    g_strfreev(list);
  }
  nlohmann::ordered_json payload = {{"paths", local_paths_from_uris(uris)}};
  core->emit_now("drag-drop", payload);
}

void set_icon(GtkWindow* window, const std::string& png) {
  if (png.empty()) return;
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                    png.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  if (ok) {
    if (GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pix);
  }
}

// ---- dialogs -----------------------------------------------------------------

GtkFileChooserNative* new_chooser(PickKind kind, const std::string& title) {
  GtkFileChooserAction action = kind == PickKind::files ? GTK_FILE_CHOOSER_ACTION_OPEN
                                                        : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), nullptr, action, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(native), kind != PickKind::one_folder);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(native), TRUE);
  return native;
}

std::vector<std::string> chosen_paths(GtkFileChooserNative* native, gint response) {
  std::vector<std::string> out;
  if (response != GTK_RESPONSE_ACCEPT) return out;
  GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native));
  for (GSList* l = files; l; l = l->next) {
    // Entries without a local path are left out.
    g_autofree gchar* path = g_file_get_path(G_FILE(l->data));
    if (path) {
      g_autofree gchar* text = g_utf8_make_valid(path, -1);
      out.emplace_back(text);
    }
  }
  g_slist_free_full(files, g_object_unref);
  return out;
}

// A dialog asked from a worker thread. Created, answered and let go on the
// main thread; `settled` (main thread only) makes the first of the dialog's
// answer and the asker giving up the one that counts.
struct DialogWait {
  GtkFileChooserNative* native = nullptr;
  bool settled = false;
  std::promise<std::vector<std::string>> answer;

  void let_go() {
    if (!native) return;
    // The dialog may still be inside its own signal: unref it afterwards.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer n) -> gboolean {
          g_object_unref(n);
          return G_SOURCE_REMOVE;
        },
        native, nullptr);
    native = nullptr;
  }
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto wait = *static_cast<std::shared_ptr<DialogWait>*>(data);
  if (wait->settled) return;
  wait->settled = true;
  wait->answer.set_value(chosen_paths(GTK_FILE_CHOOSER_NATIVE(dialog), response));
  wait->let_go();
}

}  // namespace

bool keep_editing_entries(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        break;
      default:
        drop.push_back(item);
    }
  }
  for (WebKitContextMenuItem* item : drop) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) > 0;
}

// ---- GtkHost -------------------------------------------------------------------

GtkHost::GtkHost(const AppConfig& config, GtkHostOptions options)
    : core_(std::make_shared<Core>()) {
  g_main_thread = std::this_thread::get_id();
  Core& c = *core_;
  c.config = config;
  c.opts = std::move(options);
  c.loop = g_main_loop_new(nullptr, FALSE);
  register_app_scheme_once();

  c.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(c.window);
  const WindowConfig& wc = config.window;
  gtk_window_set_title(win, wc.title.c_str());
  gtk_widget_set_name(c.window, wc.label.c_str());
  gtk_window_set_role(win, wc.label.c_str());
  gtk_window_set_default_size(win, wc.width, wc.height);
  GdkGeometry geo{};
  geo.min_width = wc.min_width;
  geo.min_height = wc.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &geo, GDK_HINT_MIN_SIZE);
  set_icon(win, config.icon_png);

  c.ucm = webkit_user_content_manager_new();
  std::vector<std::string> scripts{std::string(bridge_script())};
  scripts.insert(scripts.end(), c.opts.extra_scripts.begin(), c.opts.extra_scripts.end());
  const gchar* allow[] = {"brimvale://app/*", nullptr};
  for (const std::string& script : scripts) {
    WebKitUserScript* us = webkit_user_script_new(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(c.ucm, us);
    webkit_user_script_unref(us);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(
      c.ucm, bridge_handler_name, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + bridge_handler_name;
  g_signal_connect(c.ucm, signal.c_str(), G_CALLBACK(on_script_message), &c);

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
#ifdef BRIMVALE_DEVTOOLS
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  // The page copies links and texts from timers and replies, not only from clicks.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  c.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", c.ucm,
                                        "settings", settings, "is-controlled-by-automation",
                                        c.opts.controlled_by_automation ? TRUE : FALSE, nullptr));
  g_object_set_data(G_OBJECT(c.view), "brimvale-core", &c);
  g_signal_connect(c.view, "decide-policy", G_CALLBACK(on_decide_policy), &c);
  g_signal_connect(c.view, "create", G_CALLBACK(on_create), &c);
  g_signal_connect(c.view, "context-menu", G_CALLBACK(on_context_menu), &c);
  g_signal_connect(c.view, "load-changed", G_CALLBACK(on_load_changed), &c);
  g_signal_connect(c.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &c);

  gtk_drag_dest_unset(GTK_WIDGET(c.view));
  gtk_drag_dest_set(c.window, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(c.window);
  g_signal_connect(c.window, "drag-motion", G_CALLBACK(on_drag_motion), &c);
  g_signal_connect(c.window, "drag-leave", G_CALLBACK(on_drag_leave), &c);
  g_signal_connect(c.window, "drag-data-received", G_CALLBACK(on_drag_data_received), &c);

  g_signal_connect(c.window, "delete-event", G_CALLBACK(on_delete_event), &c);
  g_signal_connect(c.window, "destroy", G_CALLBACK(on_destroy), &c);

  gtk_container_add(GTK_CONTAINER(c.window), GTK_WIDGET(c.view));
  gtk_widget_show_all(c.window);
  gtk_widget_grab_focus(GTK_WIDGET(c.view));
}

GtkHost::~GtkHost() { core_->destroy_window(); }

void GtkHost::set_dispatch(Dispatch dispatch) { core_->dispatch = std::move(dispatch); }
void GtkHost::set_close_hook(CloseHook hook) { core_->close_hook = std::move(hook); }

void GtkHost::load_page(std::string_view path) {
  if (!core_->view) return;
  std::string uri = std::string(app_origin) + std::string(path);
  webkit_web_view_load_uri(core_->view, uri.c_str());
}

int GtkHost::run() {
  Core& c = *core_;
  if (!finished()) g_main_loop_run(c.loop);
  return c.code;
}

bool GtkHost::finished() const { return core_->exit_requested || core_->window_gone; }
int GtkHost::exit_code() const { return core_->code; }
GtkWidget* GtkHost::window() const { return core_->window; }

void GtkHost::close_window() {
  core_->destroy_window();
  core_->window_gone = true;
  if (GdkDisplay* d = gdk_display_get_default()) gdk_display_flush(d);
}
WebKitWebView* GtkHost::view() const { return core_->view; }

void GtkHost::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  main_queue().post([core = core_, event = std::string(event), payload] {
    core->emit_now(event, payload);
  });
}

void GtkHost::request_exit(int code) {
  // The first request decides the code.
  bool expected = false;
  if (core_->exit_requested.compare_exchange_strong(expected, true)) core_->code = code;
  main_queue().post([core = core_] { core->quit_loop(); });
}

void GtkHost::run_on_main(std::function<void()> fn) { main_queue().post(std::move(fn)); }

std::vector<std::string> GtkHost::pick(PickKind kind, const std::string& title) {
  if (on_main_thread()) {
    g_autoptr(GtkFileChooserNative) native = new_chooser(kind, title);
    gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
    return chosen_paths(native, response);
  }
  auto wait = std::make_shared<DialogWait>();
  std::future<std::vector<std::string>> answer = wait->answer.get_future();
  main_queue().post([core = core_, wait, kind, title] {
    if (wait->settled) return;
    if (core->exit_requested || core->window_gone) {
      wait->settled = true;
      wait->answer.set_value({});
      return;
    }
    wait->native = new_chooser(kind, title);
    g_signal_connect_data(
        wait->native, "response", G_CALLBACK(on_dialog_response),
        new std::shared_ptr<DialogWait>(wait),
        [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<DialogWait>*>(p); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(wait->native));
  });
  // When the window goes away (or the program is leaving) while the dialog is
  // open, the asker gets "cancelled" rather than waiting for an answer that
  // may never come, and the dialog is closed if the main loop still runs.
  while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (!finished()) continue;
    main_queue().post([wait] {
      if (wait->settled) return;
      wait->settled = true;
      wait->answer.set_value({});
      if (wait->native) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(wait->native));
      wait->let_go();
    });
    return {};
  }
  return answer.get();
}

Result<void> GtkHost::open_uri(const std::string& uri) {
  auto launch = core_->opts.launch ? core_->opts.launch : launch_default_for_uri;
  if (is_web_link(uri)) return launch(uri);
  // Otherwise only a local folder: a file would be opened with (or run by) its handler.
  g_autoptr(GFile) file = uri.starts_with("file://") ? g_file_new_for_uri(uri.c_str())
                                                     : g_file_new_for_path(uri.c_str());
  GFileType type = g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr);
  g_autofree gchar* folder_uri = g_file_get_uri(file);
  std::string target = folder_uri ? folder_uri : "";
  if (type != G_FILE_TYPE_DIRECTORY) return fail("Liên kết không hợp lệ");
  return launch(target);
}

Result<void> GtkHost::show_item(const std::string& path) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autofree gchar* uri = g_file_get_uri(file);
  g_autoptr(GFile) parent = g_file_get_parent(file);
  g_autofree gchar* parent_uri = parent ? g_file_get_uri(parent) : nullptr;
  std::string item_uri = uri ? uri : "";
  std::string folder_uri = parent_uri ? parent_uri : item_uri;

  // Asked from the main loop and answered there, so a slow file manager never
  // holds up the caller (the page's call has its answer at once).
  main_queue().post([core = core_, item_uri, folder_uri] {
    struct Ask {
      std::shared_ptr<Core> core;
      std::string folder_uri;
    };
    auto* ask = new Ask{core, folder_uri};
    auto on_answer = [](GObject* src, GAsyncResult* res, gpointer data) {
      std::unique_ptr<Ask> a(static_cast<Ask*>(data));
      g_autoptr(GError) e = nullptr;
      g_autoptr(GVariant) r =
          src ? g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e) : nullptr;
      if (r) return;
      // No file manager that selects items: show the folder that holds it.
      // Never the item itself, which could be a program or a launcher.
      a->core->open_external(a->folder_uri);
    };
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
      on_answer(nullptr, nullptr, ask);
      return;
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", item_uri.c_str());
    g_dbus_connection_call(bus, core->opts.file_manager_bus.c_str(), "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems",
                           g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           10000, nullptr, on_answer, ask);
  });
  return {};
}

}  // namespace brimvale
