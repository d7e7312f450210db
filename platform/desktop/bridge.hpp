// The command bridge between the page and the program, as plain functions.
//
// The page gets `window.__BRIMVALE__` before its own scripts run:
//   core.invoke(name, args) -> Promise of the command's JSON reply, rejected
//                              with the command's own error text;
//   event.listen(name, cb)  -> Promise of an unlisten function; `cb` receives
//                              {event, id, payload}.
// A call travels as the JSON text {"cmd":name,"args":args} over the web view's
// message channel; the answer comes back as {"ok":value} or {"err":text}.
// Events are delivered by evaluating `emit_script` in the page. The window's
// own events: "drag-enter" and "drag-leave" (payload null) and "drag-drop"
// ({"paths":[local paths]}) for files dragged onto the window.
//
// Threads: any; these functions only build and read text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/reply.hpp"

namespace brimvale {

// Name of the web view's message handler the injected script posts to.
inline constexpr const char* bridge_handler_name = "brimvale";

// The script injected at document start into the top frame of the app's page.
std::string_view bridge_script();

struct BridgeCall {
  std::string name;
  nlohmann::json args;
};

// Reads one posted call; fails on anything but {"cmd": text, "args"?: any}.
Result<BridgeCall> parse_bridge_call(std::string_view text);

// The answer text for the page: {"ok":value} or {"err":text} (invalid UTF-8
// in either becomes U+FFFD, so an answer can always be sent).
std::string reply_envelope(const ReplyValue& v);

// Script that hands `payload` to the page's listeners of `event`.
std::string emit_script(std::string_view event, const nlohmann::ordered_json& payload);

// True for an address of the program's own page ("brimvale://app/...").
bool is_app_uri(std::string_view uri);
// True for an address the system browser may be given: "http://" or "https://".
bool is_web_link(std::string_view uri);

// The local paths of a drop's URI list; entries that are not local files are left out.
std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris);

// The texts of refused calls.
inline constexpr const char* refused_page_text = "Trang này không được gọi lệnh của chương trình";
inline constexpr const char* bad_call_text = "Lời gọi lệnh không hợp lệ";
inline constexpr const char* not_ready_text = "Chương trình chưa sẵn sàng";

}  // namespace brimvale
