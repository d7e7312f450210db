#include "core/km/account_client.hpp"

#include <fmt/format.h>

#include "platform/json/write.hpp"
#include "platform/net/url_origin.hpp"
#include "platform/text.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

namespace {

constexpr std::chrono::milliseconds kCallTimeout{30000};
constexpr int kMaxRedirects = 10;
// No reply of the account server comes near this; a larger one is not read.
constexpr std::size_t kMaxReplyBytes = 16u << 20;
// Google's access tokens are a few hundred bytes; this leaves ample room.
constexpr std::size_t kMaxAccessToken = 8u << 10;

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// May the session header go to `to`, given that it was meant for `home`?
bool same_host(const Result<UrlOrigin>& home, const Result<UrlOrigin>& to) {
  if (!home || !to) return false;
  if (home->host != to->host) return false;
  if (home->scheme == to->scheme) return home->port == to->port;
  // The https upgrade of a plain-http server on its default ports.
  return home->scheme == "http" && home->port == 80 && to->scheme == "https" && to->port == 443;
}

Error connect_error(std::string_view text) {
  return Error::with_cause_text(fmt::format("Không kết nối được máy chủ Kelmora: {}", text),
                                std::string(text));
}

}  // namespace

std::string reply_error_text(const json::Value& reply, std::string_view fallback) {
  if (const json::Value* e = reply.find("error"); e && e->is_string()) return e->text;
  return std::string(fallback);
}

std::chrono::seconds token_lifetime(const json::Value* exp) {
  if (exp && exp->kind == json::Value::Kind::unsigned_integer) {
    return std::chrono::seconds(std::min<std::uint64_t>(exp->u, 3600));
  }
  return std::chrono::seconds(3000);
}

AccountClient::AccountClient(std::string server, HttpClient client, Clock& clock)
    : client_(std::move(client)), clock_(clock), server_(strip_trailing_slashes(std::move(server))) {}

void AccountClient::set_server(std::string server) {
  std::string s = strip_trailing_slashes(std::move(server));
  MutexLock lock(server_mu_);
  server_ = std::move(s);
}

std::string AccountClient::server() const {
  MutexLock lock(server_mu_);
  return server_;
}

void AccountClient::set_session(std::optional<std::string> token) {
  {
    MutexLock lock(session_mu_);
    session_ = std::move(token);
  }
  MutexLock lock(tokens_mu_);
  tokens_.clear();
}

std::optional<std::string> AccountClient::session() const {
  MutexLock lock(session_mu_);
  return session_;
}

std::optional<CachedToken> AccountClient::cached_token(std::string_view k) const {
  MutexLock lock(tokens_mu_);
  auto it = tokens_.find(std::string(k));
  if (it == tokens_.end()) return std::nullopt;
  return it->second;
}

Result<json::Value> AccountClient::api_call(std::string_view action, nlohmann::json params,
                                            bool needs_session, const CancelToken& cancel) {
  auto r = api_exchange(action, std::move(params), needs_session, cancel);
  if (!r) return fail(std::move(r.error()));
  return std::move(r->value);
}

Result<AccountReply> AccountClient::api_exchange(std::string_view action, nlohmann::json params,
                                                 bool needs_session, const CancelToken& cancel) {
  // nlohmann::json keeps object keys in a std::map: ascending byte order.
  if (!params.is_object()) params = nlohmann::json::object();
  params["a"] = std::string(action);
  const std::string body = json::dump_compact(params);

  const std::string url = server() + "/api.php";

  std::optional<std::string> token;
  if (needs_session) {
    token = session();
    if (!token) return fail("Chưa đăng nhập Kelmora.");
  }

  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.follow_redirects = false;
  req.max_body = kMaxReplyBytes;
  req.headers.add("Content-Type", "application/json");
  if (token) req.headers.add("X-KM-Brim", *token);
  req.body = BodyBytes{body};

  const auto home = url_origin(url);
  const auto deadline = std::chrono::steady_clock::now() + kCallTimeout;
  int status = 0;
  int left_status = 0;        // the redirect that led away from the server, if any
  bool refused_hop = false;   // a redirect not followed because the body would leave
  std::string reply_body;
  for (int hop = 0;; ++hop) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    req.timeout = std::max(left, std::chrono::milliseconds(1));
    auto r = client_.send(req, cancel);
    if (!r) {
      const HttpError& e = r.error();
      if (e.kind == HttpErrorKind::cancelled) return fail_cancelled();
      if (e.kind != HttpErrorKind::body) return fail(connect_error(http_error_text(e)));
      status = e.status;  // the head came; an unreadable body reads as null
      break;
    }
    status = r->status;
    if (status >= 300 && status < 400 && !r->redirect_url.empty()) {
      if (hop == kMaxRedirects) {
        return fail(connect_error(fmt::format("Maximum ({}) redirects followed", kMaxRedirects)));
      }
      const auto next = url_origin(r->redirect_url);
      if (!next) return fail(connect_error("the server redirected to an unusable address"));
      const bool keeps_body = !(status == 301 || status == 302 || status == 303);
      const bool home_next = same_host(home, next);
      if (keeps_body && !home_next && !std::holds_alternative<std::monostate>(req.body)) {
        // The body (a device code, say) would go to another origin.
        refused_hop = true;
        reply_body = std::move(r->body);
        break;
      }
      req.url = r->redirect_url;
      if (!home_next) {
        req.headers.remove("X-KM-Brim");
        if (left_status == 0) left_status = status;
      }
      if (status == 301 || status == 302 || status == 303) {
        // Like every browser: the POST becomes a GET without a body.
        req.method = "GET";
        req.body = std::monostate{};
        req.headers.remove("Content-Type");
      }
      continue;
    }
    reply_body = std::move(r->body);
    break;
  }

  json::Value reply;
  if (auto parsed = json::parse(reply_body)) reply = std::move(*parsed);

  if (status == 401 && needs_session) {
    set_session(std::nullopt);
    return fail(Error::auth_lost(
        reply_error_text(reply, "Phiên đăng nhập đã hết. Hãy đăng nhập lại.")));
  }
  if (status >= 400 || refused_hop || reply.find("error") != nullptr) {
    return fail(reply_error_text(reply, fmt::format("Máy chủ Kelmora báo lỗi {}", status)));
  }
  return AccountReply{std::move(reply), left_status};
}

Result<std::string> AccountClient::google_token(std::string_view k, bool force,
                                                const CancelToken& cancel) {
  const std::string key(k);
  if (!force) {
    MutexLock lock(tokens_mu_);
    auto it = tokens_.find(key);
    if (it != tokens_.end() && it->second.expires > clock_.now() + std::chrono::seconds(120)) {
      return it->second.token;
    }
  }
  auto reply = api_exchange("orl_tok", nlohmann::json{{"k", key}, {"force", force ? 1 : 0}}, true,
                            cancel);
  if (!reply) return fail(std::move(reply.error()));
  const json::Value* at = reply->value.find("at");
  // The token goes into a header line of every Google request; only the
  // account server itself hands one out. An empty one would go out as a bare
  // "Bearer ", and one far beyond any real token's length would be cached and
  // sent with every request until it expires.
  if (!at || !at->is_string() || at->text.empty() || at->text.size() > kMaxAccessToken ||
      has_control_chars(at->text) || !reply->from_server()) {
    return fail("Không lấy được quyền truy cập Google.");
  }
  const auto expires = clock_.now() + token_lifetime(reply->value.find("exp"));
  {
    MutexLock lock(tokens_mu_);
    tokens_[key] = CachedToken{at->text, expires};
  }
  return at->text;
}

}  // namespace brimvale
