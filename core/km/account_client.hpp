// AccountClient: the program's client of the Kelmora account server.
//
// One instance per process, shared by the application state and every job. It
// sends through a copy of the process's one HttpClient (App makes it and hands
// copies to the Google services and the update check as well; copies share one
// pool), and owns the server's base address, the session token of the
// signed-in user and the cache of Google access tokens. Each of those three is
// under its own mutex, held only to copy or replace the value: never two at
// once and never across a network request.
//
// Every call is blocking and may run on any thread, many at once.
//
// The protocol: POST "{server}/api.php", a compact JSON object with the keys in
// ascending byte order ("a" is the action), content type application/json,
// 30 s for the whole exchange; actions that need the signed-in user carry the
// session in the header "X-KM-Brim". That header never leaves the server's
// host: redirects are followed here, by hand, at most 10, and the header goes
// along only while the target has the same host and port (or is the https
// upgrade of the same http host). The request body keeps to the same places:
// a 307 or 308 towards any other origin is not followed (the device code of a
// sign-in would go along), and a reply that came from another origin after a
// 301, 302 or 303 is marked so that no token is taken from it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/json/value.hpp"
#include "platform/net/http_client.hpp"
#include "platform/runtime/cancel.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

// One reply of the account server, and whether it came from elsewhere.
struct AccountReply {
  json::Value value;
  // Non-zero when a redirect with this status led the call away from the
  // server's origin, so that another host wrote the reply.
  int left_status = 0;
  bool from_server() const { return left_status == 0; }
};

// A cached Google access token of one account.
struct CachedToken {
  std::string token;
  Clock::TimePoint expires;
};

class AccountClient {
 public:
  // `server` loses its trailing "/" characters. `clock` times the token cache.
  AccountClient(std::string server, HttpClient client, Clock& clock = Clock::system());

  AccountClient(const AccountClient&) = delete;
  AccountClient& operator=(const AccountClient&) = delete;

  // One exchange with the account server. `action` is a fixed action name;
  // `params` a JSON object ("a" is put in, replacing any). The reply is the
  // parsed body, or null when the body was not JSON. Errors:
  //   "Chưa đăng nhập Kelmora."                  session needed, none held
  //   "Không kết nối được máy chủ Kelmora: {}"   no reply (libcurl's text)
  //   AuthLost: reply "error" or "Phiên đăng nhập đã hết. Hãy đăng nhập lại."
  //             (401 on an action that needs the session; the session and the
  //             token cache are dropped)
  //   reply "error" or "Máy chủ Kelmora báo lỗi {status}"  (status >= 400, an
  //             "error" key in a reply object, or a 307/308 towards another
  //             origin, which is not followed)
  //   "Đã huỷ"                                   `cancel` fired
  Result<json::Value> api_call(std::string_view action, nlohmann::json params, bool needs_session,
                               const CancelToken& cancel = CancelToken());
  // The same call, telling whether the reply came from the server's own origin.
  Result<AccountReply> api_exchange(std::string_view action, nlohmann::json params,
                                    bool needs_session, const CancelToken& cancel = CancelToken());

  // A Google access token for account `k`, from the cache while more than
  // 120 s of it remain, else from the server ("orl_tok"; `force` skips the
  // cache and asks for a fresh one). Errors of `api_call` pass through; a reply
  // without a text "at", one whose "at" holds a control character (it goes
  // into a header line) or one from another origin fails with "Không lấy được
  // quyền truy cập Google.".
  Result<std::string> google_token(std::string_view k, bool force,
                                   const CancelToken& cancel = CancelToken());

  // Replaces the session (absent = signed out) and empties the token cache.
  // Never touches the credential store.
  void set_session(std::optional<std::string> token);
  std::optional<std::string> session() const;
  bool signed_in() const { return session().has_value(); }

  // The base address, without trailing "/"; `set_server` is how a settings
  // change reaches calls that start after it.
  void set_server(std::string server);
  std::string server() const;

  // The cached entry of `k` (for tests and diagnostics).
  std::optional<CachedToken> cached_token(std::string_view k) const;

 private:
  HttpClient client_;
  Clock& clock_;
  mutable Mutex server_mu_;
  std::string server_ GUARDED_BY(server_mu_);
  mutable Mutex session_mu_;
  std::optional<std::string> session_ GUARDED_BY(session_mu_);
  mutable Mutex tokens_mu_;
  std::unordered_map<std::string, CachedToken> tokens_ GUARDED_BY(tokens_mu_);
};

// The "error" text of a reply object when it is a text (even empty), else
// `fallback`.
std::string reply_error_text(const json::Value& reply, std::string_view fallback);

// How long a token fetched with this "exp" lives: min(exp, 3600) s for a whole
// non-negative number, else 3000 s.
std::chrono::seconds token_lifetime(const json::Value* exp);

}  // namespace brimvale
