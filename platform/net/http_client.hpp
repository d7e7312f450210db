// HttpClient: the program's one HTTP client (libcurl), shared by every thread.
//
// One client is built at start-up and handed to everything that talks HTTP
// (account server, Google, update downloads). Copies are cheap and share one
// pool of transfer handles; each pooled handle keeps its own warm connections
// (libcurl cannot share one connection cache between concurrent threads), at
// most 64 handles are kept idle, and DNS answers and TLS sessions are shared
// between all of them.
//
// `send` blocks the calling thread for one exchange (redirects included) and
// may be called from any number of threads at once. It returns either a reply
// (any status: a 404 or 500 is a reply, not a failure) or an HttpError that
// says how far the exchange got:
//   - send:      no reply head arrived (no connection, DNS, TLS, time-out
//                before the head, a bad address, too many redirects);
//   - body:      the reply head arrived (status and headers are in the error)
//                but the body broke off (dropped connection, time-out);
//   - cancelled: the caller's CancelToken fired; the transfer stops well under
//                a second after the cancel;
//   - local:     the caller's own body source or sink failed (`local` holds
//                its Error, for instance a disk that filled up).
//
// Fixed for every request: TLS peer and host verification on, proxies from the
// environment (http_proxy, https_proxy, no_proxy), HTTP/2 over TLS where the
// server offers it, http and https only (also on redirects), at most 10
// redirects, paths sent exactly as given, no "Expect: 100-continue", libcurl's
// verbose output off (headers may carry secrets).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

// An ordered list of header lines; lookup ignores the case of names.
class HttpHeaders {
 public:
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<std::pair<std::string, std::string>> init);

  // Appends a line (a repeated name stays repeated).
  void add(std::string name, std::string value);
  // Replaces every line of that name by one line (or appends it).
  void set(std::string name, std::string value);
  void remove(std::string_view name);
  // The value of the first line of that name, raw (surrounding blanks trimmed).
  std::optional<std::string> get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& lines() const { return lines_; }
  bool empty() const { return lines_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

// Request bodies. `BodySource` feeds bytes on demand: `read` fills up to `max`
// bytes of `buf` and returns how many (0 = end, an Error aborts the request);
// `rewind`, when given, starts the body over (needed when a 307/308 redirect
// sends the body again).
struct BodyBytes {
  std::string data;
};
struct BodyFile {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // exact number of bytes sent from `offset`
};
struct BodySource {
  std::uint64_t length = 0;  // exact size announced as Content-Length
  std::function<Result<std::size_t>(char* buf, std::size_t max)> read;
  std::function<Result<void>()> rewind;
};
using HttpBody = std::variant<std::monostate, BodyBytes, BodyFile, BodySource>;

struct HttpProgress {
  std::uint64_t down_now = 0;
  std::uint64_t down_total = 0;  // 0 while unknown
  std::uint64_t up_now = 0;
  std::uint64_t up_total = 0;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // of the final reply head only
  // The body, unless the request's sink took it.
  std::string body;
  // The address that answered (after redirects).
  std::string effective_url;
  // For a 3xx that was not followed: the absolute address it points to.
  std::string redirect_url;
};

// A 2xx status: the request did what it asked.
constexpr bool is_2xx(int status) { return status >= 200 && status <= 299; }

// Where a reply body goes instead of `HttpResponse::body`.
//   on_head: once, when the final reply head is complete and before any body
//            byte (also for an empty body); `head.body` is empty. An Error
//            aborts the transfer (kind local).
//   on_body: each piece of the body, in order; an Error aborts (kind local).
struct ResponseSink {
  std::function<Result<void>(const HttpResponse& head)> on_head;
  std::function<Result<void>(std::string_view piece)> on_body;
};

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, PATCH, DELETE, HEAD
  std::string url;
  HttpHeaders headers;
  HttpBody body;
  // Whole exchange, head and body; zero means no limit.
  std::chrono::milliseconds timeout{0};
  // Fails the exchange once no byte has moved for this long (whole seconds,
  // at least 1), waiting for the head included; zero means no limit. Unlike
  // `timeout` it lets a large body take as long as it keeps moving.
  std::chrono::milliseconds stall_timeout{0};
  bool follow_redirects = true;
  // Replies held in memory larger than this fail as a body failure; 0 = no cap.
  std::size_t max_body = 0;
  // Streaming target for the body; null keeps the body in the response.
  std::shared_ptr<ResponseSink> sink;
  // Called from the sending thread as bytes move (often; keep it cheap).
  std::function<void(const HttpProgress&)> on_progress;
};

enum class HttpErrorKind { send, body, cancelled, local };

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::send;
  // libcurl's description of the failure (never holds headers or bodies).
  std::string text;
  // kind body: the status and headers of the reply head that did arrive.
  int status = 0;
  HttpHeaders headers;
  // kind local: the caller's own error.
  std::optional<Error> local;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

struct HttpClientOptions {
  std::string user_agent = "Brimvale/0.1.0";
  std::chrono::milliseconds connect_timeout{15000};
  // TCP keep-alive: first probe after this much idle time, and the interval.
  std::chrono::seconds keepalive_idle{30};
  // Idle transfer handles kept (each holds its warm connections), and the
  // connection cache size of each.
  std::size_t max_idle = 64;
};

class HttpClient {
 public:
  // Builds a client; fails only when libcurl cannot be set up.
  static Result<HttpClient> create(const HttpClientOptions& options = {});

  HttpResult send(const HttpRequest& request) const;
  HttpResult send(const HttpRequest& request, const CancelToken& cancel) const;

  // Handles currently idle in the pool (for tests and benchmarks).
  std::size_t idle_handles() const;

  struct Impl;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// The text of an HttpError for messages: its `local` error's text for local
// failures, else libcurl's description.
std::string http_error_text(const HttpError& e);

}  // namespace brimvale
