/*
 * Sends HTTP requests through libcurl. `HttpClient::Impl` holds a share handle, through which DNS
 * results and TLS sessions are shared, with one mutex per kind of shared data, plus a pool of idle
 * lanes guarded by `pool_mu`. `send` checks out a lane, and `perform` resets it, checks the header
 * text, opens a file body, sets options, method and headers, then `drive` runs the multi loop.
 * libcurl's callbacks write into a per-request `Transfer`, from which either `finished_response`
 * or `transfer_error` builds the result. The lane then goes back to the pool, which keeps it only
 * while fewer than `max_idle` lanes are idle.
 */
#include "platform/net/http_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stop_token>

#include "platform/os/files.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

namespace {

// A header name or value fit for one header line (a value may hold tabs).
bool header_text_ok(std::string_view s, bool value) {
  for (unsigned char c : s) {
    // Bytes below 0x20 and DEL are refused, with tab allowed only in values, so "a\r\nX: y" fails.
    if ((c < 0x20 && !(value && c == '\t')) || c == 0x7F) return false;
  }
  return true;
}

// ASCII case folding only; bytes of 0x80 and above must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // CR and LF are stripped only at the end, so a raw line value "  text/html\r\n" becomes
  // "text/html".
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

// ---- HttpHeaders ---------------------------------------------------------

HttpHeaders::HttpHeaders(std::initializer_list<std::pair<std::string, std::string>> init)
    : lines_(init) {}

// Keeps duplicates and their order.
void HttpHeaders::add(std::string name, std::string value) {
  lines_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::set(std::string name, std::string value) {
  // Removes every line with this name in any letter case, then appends the new line at the end.
  remove(name);
  add(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(lines_, [&](const auto& l) { return iequals(l.first, name); });
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  for (const auto& [n, v] : lines_) {
    // The first matching line wins, with its value trimmed.
    if (iequals(n, name)) return std::string(trim_blanks(v));
  }
  return std::nullopt;
}

std::string http_error_text(const HttpError& e) {
  // A local error that carries its own `Error` reports that error's text.
  if (e.kind == HttpErrorKind::local && e.local) return e.local->text();
  return e.text;
}

// ---- the client ----------------------------------------------------------

namespace {

// One pooled transfer lane: an easy handle driven through its own multi handle,
// so a cancel can wake the wait at once (curl_multi_wakeup). The multi handle
// owns the lane's connection cache, which survives between requests.
struct Lane {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  ~Lane() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

void global_init_once() {
  static std::once_flag once;
  // call_once makes a concurrent first `create` initialise libcurl only once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Per-request state reached from libcurl's callbacks.
struct Transfer {
  const HttpRequest* req = nullptr;
  const CancelToken* cancel = nullptr;
  CURL* easy = nullptr;

  // Reply head being read, and the final one once complete.
  HttpHeaders reading;
  // Once set, further header lines are ignored and `write_cb` starts passing body bytes on.
  bool head_complete = false;
  HttpResponse response;

  bool too_large = false;
  // An error raised by our own callbacks; it takes precedence in `transfer_error`.
  std::optional<Error> local;

  // Request body position.
  std::uint64_t pos = 0;
  UniqueFd fd;
};

bool is_redirect_status(long code) { return code >= 300 && code < 400; }

// libcurl calls this once per header line, including status lines and the blank line that ends
// each head; returning anything other than `len` aborts the transfer.
size_t header_cb(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  if (t->head_complete) return len;  // trailers of a chunked body: not read
  // A status line starts a new head: after "HTTP/1.1 100 Continue" and its blank line, the
  // "HTTP/1.1 200 OK" that follows resets `reading`.
  if (line.starts_with("HTTP/")) {
    t->reading = HttpHeaders();
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return len;  // 1xx: another head follows
    // A redirect that libcurl will follow is skipped, so the response kept is the one after it. A
    // 3xx without Location, or with following off, becomes final.
    if (t->req->follow_redirects && is_redirect_status(code) && t->reading.has("Location")) {
      return len;  // libcurl follows this one and drops its body
    }
    t->head_complete = true;
    t->response.status = static_cast<int>(code);
    t->response.headers = std::move(t->reading);
    // `on_head` sees the final head before any body; its failure is stored and aborts the
    // transfer.
    if (t->req->sink && t->req->sink->on_head) {
      char* url = nullptr;
      curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
      if (url) t->response.effective_url = url;
      auto r = t->req->sink->on_head(t->response);
      if (!r) {
        t->local = r.error();
        return 0;
      }
    }
    return len;
  }
  // Lines without a colon are ignored; name and value are trimmed.
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->reading.add(std::string(trim_blanks(line.substr(0, colon))),
                   std::string(trim_blanks(line.substr(colon + 1))));
  }
  return len;
}

size_t write_cb(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (!t->head_complete) return len;  // body of an intermediate reply
  std::string_view piece(data, len);
  // With a sink, the body goes only to `on_body`, and `max_body` is not applied.
  if (t->req->sink) {
    if (t->req->sink->on_body) {
      auto r = t->req->sink->on_body(piece);
      if (!r) {
        t->local = r.error();
        return 0;
      }
    }
    return len;
  }
  // A `max_body` of 0 means no limit. Example: max_body 10, 8 bytes held and 4 arriving gives 12 >
  // 10, so the transfer aborts as too large.
  if (t->req->max_body != 0 && t->response.body.size() + len > t->req->max_body) {
    t->too_large = true;
    return 0;
  }
  t->response.body.append(piece);
  return len;
}

size_t read_cb(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t max = size * n;
  const HttpBody& body = t->req->body;
  // Bytes are copied straight from `pos`.
  if (auto* b = std::get_if<BodyBytes>(&body)) {
    const size_t left = b->data.size() - static_cast<size_t>(t->pos);
    const size_t k = std::min(left, max);
    std::memcpy(buf, b->data.data() + t->pos, k);
    t->pos += k;
    return k;
  }
  if (auto* f = std::get_if<BodyFile>(&body)) {
    const std::uint64_t left = f->length - t->pos;
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, max));
    if (want == 0) return 0;
    ssize_t got;
    do {
      // pread at offset + pos, so the descriptor's own file position is never used; a call
      // interrupted by a signal is retried.
      got = ::pread(t->fd.get(), buf, want, static_cast<off_t>(f->offset + t->pos));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      t->local = action_error("Không đọc được", f->path.string(), os_error_text(errno));
      return CURL_READFUNC_ABORT;
    }
    if (got == 0) {
      // End of file before `length` bytes is an error, not a short body.
      t->local = action_error("Không đọc được", f->path.string(), "the file is shorter than expected");
      return CURL_READFUNC_ABORT;
    }
    t->pos += static_cast<std::uint64_t>(got);
    return static_cast<size_t>(got);
  }
  if (auto* s = std::get_if<BodySource>(&body)) {
    const std::uint64_t left = s->length - t->pos;
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, max));
    // `want` is 0 once `length` bytes are sent, which tells libcurl the body is done.
    if (want == 0) return 0;
    auto r = s->read(buf, want);
    if (!r) {
      t->local = r.error();
      return CURL_READFUNC_ABORT;
    }
    // A larger count from `read` is clamped to what was asked for.
    const size_t got = std::min(*r, want);
    if (got == 0) {
      t->local = Error("the request body ended early");
      return CURL_READFUNC_ABORT;
    }
    t->pos += got;
    return got;
  }
  return 0;
}

// libcurl seeks when it must send the body again. Only absolute seeks are taken. Byte and file
// bodies just move `pos`, since their reads are positioned; a source can go back only to 0, and
// only through `rewind`.
int seek_cb(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  const HttpBody& body = t->req->body;
  if (auto* s = std::get_if<BodySource>(&body)) {
    if (offset != 0 || !s->rewind) return CURL_SEEKFUNC_CANTSEEK;
    auto r = s->rewind();
    if (!r) {
      t->local = r.error();
      return CURL_SEEKFUNC_FAIL;
    }
  }
  t->pos = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

int progress_cb(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  // A non-zero return aborts the transfer, so a cancel is acted on at libcurl's next progress call
  // even while a transfer is slow.
  if (t->cancel && t->cancel->cancelled()) return 1;
  if (t->req->on_progress) {
    t->req->on_progress(HttpProgress{static_cast<std::uint64_t>(dlnow),
                                     static_cast<std::uint64_t>(dltotal),
                                     static_cast<std::uint64_t>(ulnow),
                                     static_cast<std::uint64_t>(ultotal)});
  }
  return 0;
}

std::uint64_t body_length(const HttpBody& body) {
  if (auto* b = std::get_if<BodyBytes>(&body)) return b->data.size();
  if (auto* f = std::get_if<BodyFile>(&body)) return f->length;
  if (auto* s = std::get_if<BodySource>(&body)) return s->length;
  return 0;
}

// When `curl_slist_append` returns null, the old list is kept, so the lines already appended are
// still freed at scope end.
struct SlistGuard {
  curl_slist* list = nullptr;
  ~SlistGuard() {
    if (list) curl_slist_free_all(list);
  }
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

}  // namespace

struct HttpClient::Impl {
  HttpClientOptions options;
  CURLSH* share = nullptr;
  // libcurl's own shared data: taken and let go in its two callbacks.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  Mutex pool_mu;
  std::vector<std::unique_ptr<Lane>> idle GUARDED_BY(pool_mu);

  ~Impl() {
    // Idle lanes are destroyed first, since their easy handles may still be attached to the share
    // handle from their last request.
    idle.clear();
    if (share) curl_share_cleanup(share);
  }

  static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    // The access kind is ignored, so every shared access is exclusive.
    static_cast<Impl*>(user)->share_locks[static_cast<size_t>(data)].lock();
  }
  static void unlock_cb(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<size_t>(data)].unlock();
  }

  // The pool lock is held only while taking an idle lane; a new lane is built outside it. If
  // either init fails, the half-built lane's destructor frees whichever handle exists.
  std::unique_ptr<Lane> checkout() {
    {
      MutexLock lock(pool_mu);
      if (!idle.empty()) {
        auto lane = std::move(idle.back());
        idle.pop_back();
        return lane;
      }
    }
    auto lane = std::make_unique<Lane>();
    lane->easy = curl_easy_init();
    lane->multi = curl_multi_init();
    if (!lane->easy || !lane->multi) return nullptr;
    // The multi handle's connection cache is capped at `max_idle`.
    curl_multi_setopt(lane->multi, CURLMOPT_MAXCONNECTS, static_cast<long>(options.max_idle));
    return lane;
  }

  void checkin(std::unique_ptr<Lane> lane) {
    MutexLock lock(pool_mu);
    // A lane returned while `max_idle` lanes are already idle is destroyed.
    if (idle.size() < options.max_idle) idle.push_back(std::move(lane));
  }

  HttpResult perform(Lane& lane, const HttpRequest& req, const CancelToken* cancel);
};

Result<HttpClient> HttpClient::create(const HttpClientOptions& options) {
  global_init_once();
  auto impl = std::make_shared<Impl>();
  impl->options = options;
  impl->share = curl_share_init();
  if (!impl->share) return fail("libcurl: cannot make a share handle");
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock_cb);
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock_cb);
  // The lock callbacks reach `share_locks` through this pointer; `~Impl` cleans up the share
  // handle, so the mutexes outlive it.
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  if (curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
      curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    return fail("libcurl: cannot share DNS and TLS sessions");
  }
  return HttpClient(std::move(impl));
}

std::size_t HttpClient::idle_handles() const {
  MutexLock lock(impl_->pool_mu);
  return impl_->idle.size();
}

HttpResult HttpClient::send(const HttpRequest& request) const {
  return send(request, CancelToken());
}

HttpResult HttpClient::send(const HttpRequest& request, const CancelToken& cancel) const {
  // An already-cancelled token fails before any lane is taken.
  if (cancel.cancelled()) return std::unexpected(HttpError{HttpErrorKind::cancelled, "cancelled"});
  auto lane = impl_->checkout();
  if (!lane) return std::unexpected(HttpError{HttpErrorKind::send, "out of memory"});
  HttpResult r = impl_->perform(*lane, request, &cancel);
  // The lane goes back to the pool whatever the result.
  impl_->checkin(std::move(lane));
  return r;
}

namespace {

using HttpFailure = std::unexpected<HttpError>;

// Step 1: a file body is opened before anything is sent.
std::optional<HttpError> open_file_body(const HttpRequest& req, Transfer& t) {
  auto* f = std::get_if<BodyFile>(&req.body);
  if (!f) return std::nullopt;
  // O_CLOEXEC keeps the descriptor out of child processes.
  t.fd.reset(::open(f->path.c_str(), O_RDONLY | O_CLOEXEC));
  if (t.fd) return std::nullopt;
  HttpError err{HttpErrorKind::local, "cannot open the request body"};
  err.local = action_error("Không đọc được", f->path.string(), os_error_text(errno));
  return err;
}

// Step 2: what every request of the client shares (limits, TLS, protocols),
// the request's address and time-out, and the callbacks into `t`.
void set_transfer_options(CURL* e, const HttpClientOptions& options, CURLSH* share,
                          const HttpRequest& req, Transfer& t, char* errbuf) {
  // `errbuf` lives in `perform`, so it outlives the transfer that writes to it.
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  // NOSIGNAL keeps libcurl from using signals for time-outs, which matters when several threads
  // send at once.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options.keepalive_idle.count()));
  // The keepalive probe interval is set to the same value as the idle time.
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options.keepalive_idle.count()));
  curl_easy_setopt(e, CURLOPT_MAXCONNECTS, static_cast<long>(options.max_idle));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  if (req.stall_timeout.count() > 0) {
    // Rounded up to whole seconds, at least 1: 1500 ms gives 2 s and 1 ms gives 1 s. A transfer
    // moving under 1 byte per second for that long aborts.
    const long secs = std::max<long>(1, static_cast<long>((req.stall_timeout.count() + 999) / 1000));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, secs);
  }
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  // Both the first request and any redirect may use only http or https.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // The path is sent as written; libcurl does not collapse "/../" segments.
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  // HTTP/2 is tried only over TLS; plain http stays on 1.1.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Proxy CONNECT replies stay out of `header_cb`, which then sees only the server's heads.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &header_cb);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &write_cb);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &progress_cb);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
}

// Step 3: the method and the body's length and reader.
void set_method_and_body(CURL* e, const HttpRequest& req, Transfer& t) {
  const bool has_body = !std::holds_alternative<std::monostate>(req.body);
  const auto length = static_cast<curl_off_t>(body_length(req.body));
  const std::string& m = req.method;
  if (has_body) {
    // Every body gets the read and seek callbacks, whatever the method.
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &read_cb);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &seek_cb);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
  }
  // A GET with a body falls through to the branch that sends a body with the method name.
  if (m == "GET" && !has_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (m == "PUT") {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, length);
    // A PUT without a body still needs a reader; `read_cb` returns 0 at once for an empty body.
    if (!has_body) {
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &read_cb);
      curl_easy_setopt(e, CURLOPT_READDATA, &t);
    }
  } else if (has_body) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, length);
    // Any other method with a body (PATCH, for example) is sent as a POST-style body with the
    // method name replaced.
    if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    // Gives libcurl an empty body to send instead of calling a read function.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
}

// Step 4: the request's header lines, kept alive in `headers` for the
// transfer. False when memory ran out.
bool set_headers(CURL* e, const HttpRequest& req, SlistGuard& headers) {
  bool ok = true;
  for (const auto& [name, value] : req.headers.lines()) {
    // An empty value is written as "Name;", which libcurl sends as a header with no value.
    ok &= headers.append(value.empty() ? name + ";" : name + ": " + value);
  }
  // No 100-continue round trip, and no form content type made up by libcurl.
  if (!req.headers.has("Expect")) ok &= headers.append("Expect:");
  if (!req.headers.has("Content-Type")) ok &= headers.append("Content-Type:");
  // The list is installed only when every line was appended.
  if (ok) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
  return ok;
}

// How the drive loop ended.
struct DriveOutcome {
  CURLcode result = CURLE_OK;
  bool done = false;
  bool cancelled = false;
  // Set when libcurl's multi interface itself failed; it takes precedence over the transfer's
  // error text.
  std::string multi_error;
};

// Step 5: runs the transfer on the lane's multi handle until it ends or
// `cancel` fires; a cancel wakes the poll at once.
DriveOutcome drive(CURLM* multi, CURL* e, const CancelToken* cancel) {
  DriveOutcome out;
  if (curl_multi_add_handle(multi, e) != CURLM_OK) {
    out.multi_error = "cannot start the transfer";
    return out;
  }
  std::optional<std::stop_callback<std::function<void()>>> wake;
  if (cancel) {
    // If the token is already stopped, the callback runs at once, inside this constructor.
    wake.emplace(cancel->stop_token(), std::function<void()>([multi] { curl_multi_wakeup(multi); }));
  }
  while (true) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      out.multi_error = curl_multi_strerror(mc);
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      // Only this lane's easy handle is ever added, but the check keeps stray messages out.
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        out.result = msg->data.result;
        out.done = true;
      }
    }
    if (out.done) break;
    if (cancel && cancel->cancelled()) {
      out.cancelled = true;
      break;
    }
    // Waits at most 250 ms, so a cancel that misses the wake-up is still seen within that time.
    mc = curl_multi_poll(multi, nullptr, 0, 250, nullptr);
    if (mc != CURLM_OK) {
      out.multi_error = curl_multi_strerror(mc);
      break;
    }
  }
  // Unregistering the callback first means no wake-up can reach the multi handle while the easy
  // handle is being removed, and leaves the easy handle free to reuse.
  wake.reset();
  curl_multi_remove_handle(multi, e);
  return out;
}

// Step 6a: the reply of a transfer that completed.
HttpResponse finished_response(CURL* e, Transfer& t) {
  char* url = nullptr;
  // The URL reached after any redirects.
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &url);
  if (url) t.response.effective_url = url;
  char* redirect = nullptr;
  curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &redirect);
  // A Location that was not followed, for example when following is off.
  if (redirect) t.response.redirect_url = redirect;
  if (!t.head_complete) {
    // A reply with no body and a head the callback did not close (HTTP/0.9
    // style cannot happen: only http and https are allowed).
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    t.response.status = static_cast<int>(code);
  }
  return std::move(t.response);
}

// Step 6b: the error of a transfer that failed: local (our own body source),
// too large, broken inside the body, or failed before a reply head.
HttpError transfer_error(Transfer& t, const HttpRequest& req, const DriveOutcome& outcome,
                         const char* errbuf) {
  HttpError err;
  // The error text comes from the multi error, else libcurl's buffer, else the generic text for
  // the result code.
  if (!outcome.multi_error.empty()) {
    err.text = outcome.multi_error;
  } else {
    err.text = errbuf[0] != '\0' ? std::string(trim_blanks(errbuf)) : curl_easy_strerror(outcome.result);
  }
  // The kind is chosen in this order: our own error, then too large, then broken inside the body,
  // then failed before a reply head.
  if (t.local) {
    err.kind = HttpErrorKind::local;
    err.local = std::move(t.local);
  } else if (t.too_large) {
    err.kind = HttpErrorKind::body;
    err.text = fmt::format("the reply is larger than {} bytes", req.max_body);
  } else if (t.head_complete) {
    err.kind = HttpErrorKind::body;
  } else {
    err.kind = HttpErrorKind::send;
  }
  // Status and headers are attached whenever a final head was read, whatever the kind.
  if (t.head_complete) {
    err.status = t.response.status;
    err.headers = std::move(t.response.headers);
  }
  return err;
}

}  // namespace

HttpResult HttpClient::Impl::perform(Lane& lane, const HttpRequest& req,
                                     const CancelToken* cancel) {
  CURL* e = lane.easy;
  // Reset clears the previous request's options but keeps the handle's live connections and
  // caches.
  curl_easy_reset(e);
  Transfer t;
  t.req = &req;
  t.cancel = cancel;
  t.easy = e;

  // A line break in a header would end it and start one of the sender's
  // choosing (a token taken from a reply could carry one).
  for (const auto& [name, value] : req.headers.lines()) {
    // Checked before any file is opened or option is set.
    if (!header_text_ok(name, false) || !header_text_ok(value, true)) {
      return HttpFailure(HttpError{HttpErrorKind::send, "a request header holds a control character"});
    }
  }
  if (auto err = open_file_body(req, t)) return HttpFailure(std::move(*err));
  // Zeroed, so an empty buffer means libcurl wrote no message.
  char errbuf[CURL_ERROR_SIZE] = {0};
  set_transfer_options(e, options, share, req, t, errbuf);
  set_method_and_body(e, req, t);
  SlistGuard headers;
  if (!set_headers(e, req, headers)) return HttpFailure(HttpError{HttpErrorKind::send, "out of memory"});

  const DriveOutcome outcome = drive(lane.multi, e, cancel);
  // A cancel is reported only when it stopped or failed the transfer; a transfer that completed
  // without error before the cancel took effect is returned as a success.
  if (cancel && cancel->cancelled() && (outcome.cancelled || outcome.result != CURLE_OK || !outcome.done)) {
    return HttpFailure(HttpError{HttpErrorKind::cancelled, "cancelled"});
  }
  if (outcome.done && outcome.result == CURLE_OK) return finished_response(e, t);
  return HttpFailure(transfer_error(t, req, outcome, errbuf));
}

}  // namespace brimvale
