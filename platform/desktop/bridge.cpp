/*
 * Builds and reads the texts that cross between the page and the program. These are the script the
 * page runs, the parsing of a posted call, the reply envelope, the event script, URI checks and
 * the paths of dropped files. The script's invoke posts {cmd,args}, then returns r.ok or throws
 * r.err, which matches the keys reply_envelope writes. emit_script calls the script's own
 * __brimvale_emit, so these functions must keep those names and keys in step.
 */
#include "platform/desktop/bridge.hpp"

#include <glib.h>

#include "platform/assets.hpp"
#include "platform/json/value.hpp"
#include "platform/json/write.hpp"

namespace brimvale {

std::string_view bridge_script() {
  // Kept free of page-visible helpers beyond the two members and the emit
  // entry the program calls; everything else stays inside the closure.
  static constexpr std::string_view js = R"JS((() => {
  'use strict';
  if (window.__BRIMVALE__) return;
  const handler = window.webkit.messageHandlers.brimvale;
  const listeners = new Map();
  let nextId = 1;
  function invoke(cmd, args) {
    let msg;
    try {
      msg = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return handler.postMessage(msg).then((text) => {
      const r = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(r, 'err')) throw r.err;
      return r.ok;
    });
  }
  function listen(name, cb) {
    const id = nextId++;
    let m = listeners.get(name);
    if (!m) listeners.set(name, (m = new Map()));
    m.set(id, cb);
    return Promise.resolve(() => { m.delete(id); });
  }
  function emit(name, payload) {
    const m = listeners.get(name);
    if (!m) return;
    for (const [id, cb] of [...m]) {
      try { cb({ event: name, id, payload }); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, '__BRIMVALE__', {
    value: Object.freeze({ core: Object.freeze({ invoke }), event: Object.freeze({ listen }) }),
  });
  Object.defineProperty(window, '__brimvale_emit', { value: emit });
})();
)JS";
  return js;
}

Result<BridgeCall> parse_bridge_call(std::string_view text) {
  // nlohmann stops at a NUL byte as if the text ended there.
  if (text.find('\0') != std::string_view::npos) return fail(bad_call_text);
  // A key given twice stays visible to the argument readers (their own message).
  nlohmann::json j = json::parse_marking_duplicates(text);
  // Arrays, numbers and any other top-level value that is not an object are refused with
  // bad_call_text.
  if (!j.is_object()) return fail(bad_call_text);
  auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string()) return fail(bad_call_text);
  BridgeCall call;
  call.name = cmd->get<std::string>();
  auto args = j.find("args");
  // A missing "args" becomes {}. A present one of any type, null included, is passed on unchanged
  // for the command to check.
  call.args = args == j.end() ? nlohmann::json::object() : std::move(*args);
  return call;
}

std::string reply_envelope(const ReplyValue& v) {
  nlohmann::ordered_json env = nlohmann::ordered_json::object();
  // The envelope holds exactly one of "ok" or "err". The script's invoke relies on this when it
  // tests hasOwnProperty('err').
  if (v) {
    env["ok"] = *v;
  } else {
    env["err"] = v.error();
  }
  return json::dump_compact(env);
}

std::string emit_script(std::string_view event, const nlohmann::ordered_json& payload) {
  // The event name is written as a JSON string literal, so any quote in it stays inside the
  // argument. The existence test leaves the script inert when the bridge script is absent.
  return "window.__brimvale_emit&&window.__brimvale_emit(" +
         json::dump_compact(nlohmann::ordered_json(std::string(event))) + "," + json::dump_compact(payload) +
         ");";
}

bool is_app_uri(std::string_view uri) {
  std::string prefix = std::string(app_origin) + "/";
  return uri.starts_with(prefix);
}

bool is_web_link(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://");
}

std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> out;
  for (const std::string& u : uris) {
    g_autofree gchar* host = nullptr;
    // Returns null for anything that is not a file URI, such as an http link, and that entry is
    // then skipped.
    g_autofree gchar* path = g_filename_from_uri(u.c_str(), &host, nullptr);
    // A file URI naming another machine is not a local path.
    bool remote = host && *host && std::string_view(host) != "localhost";
    if (!path || remote) continue;
    // Invalid UTF-8 in the path becomes U+FFFD, so the path can go into the JSON payload.
    g_autofree gchar* text = g_utf8_make_valid(path, -1);
    out.emplace_back(text);
  }
  return out;
}

}  // namespace brimvale
