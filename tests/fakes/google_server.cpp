#include "tests/fakes/google_server.hpp"

#include "tests/fakes/account_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/evp.h>

namespace brimvale::fakes {

namespace {

using nlohmann::json;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes one path segment ("+" stays "+": it is a query convention).
std::string decode_segment(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Decoding happens after the path is split, so "a%2Fb" stays one segment and becomes "a/b";
    // "%zz" and a trailing "%2" are kept as written.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The raw path split at "/" (the leading "/" gives no empty first segment;
// every other empty segment is kept, so "//x" does not match "/x").
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  // A path without a leading "/" becomes one segment holding the whole text.
  if (path.empty() || path.front() != '/') return {std::string(path)};
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // Taking the rest at npos means "/v1/albums/" gives "v1", "albums" and "", so a trailing slash
    // does not match "/v1/albums".
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string md5_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// Fills message through the out-parameter and returns the reason; answer_fault uses both when a
// fault carries no body of its own.
std::string default_reason(int status, std::string& message) {
  switch (status) {
    case 400: message = "Bad Request"; return "badRequest";
    case 401: message = "Invalid Credentials"; return "authError";
    case 403: message = "The user does not have sufficient permissions for this file."; return "insufficientFilePermissions";
    case 404: message = "Not Found"; return "notFound";
    case 429: message = "Rate Limit Exceeded"; return "rateLimitExceeded";
    case 500: message = "Internal Error"; return "internalError";
    case 502:
    case 503:
    case 504: message = "Backend Error"; return "backendError";
    default: message = "Error"; return "error";
  }
}

void set_unauthorised(httplib::Response& res, std::string_view message) {
  res.status = 401;
  res.set_header("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\", error=\"invalid_token\"");
  res.set_content(google_error_body(401, message, "authError"), "application/json; charset=UTF-8");
}

// Sends the head of `res` with its whole length announced, then only `n` body
// bytes, then closes the connection.
void cut_body(httplib::Response& res, std::size_t n) {
  // The body moves into the provider's capture, and the length given to set_content_provider is
  // the full size, so the client expects more than it gets.
  std::string full = std::move(res.body);
  res.body.clear();
  std::string type = res.get_header_value("Content-Type");
  if (type.empty()) type = "application/octet-stream";
  res.headers.erase("Content-Type");
  const std::size_t total = full.size();
  res.set_content_provider(
      total, type,
      [full = std::move(full), n](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // Returning false ends the response once offset reaches n: with a 1000-byte body and n
        // 100, the client is promised 1000 bytes and receives 100.
        if (offset >= n) return false;
        const std::size_t k = std::min(length, n - offset);
        sink.write(full.data() + offset, k);
        return true;
      });
}

}  // namespace

// ---- free helpers ----

std::string google_error_body(int code, std::string_view message, std::string_view reason,
                              std::string_view domain) {
  // Drive-style error: the message appears both at the top and inside the single errors entry with
  // its domain and reason.
  json err = {{"domain", domain}, {"reason", reason}, {"message", message}};
  json body = {{"error", {{"code", code}, {"message", message}, {"errors", json::array({err})}}}};
  return body.dump();
}

std::string text_member(const json& object, const char* key) {
  // Any miss (not an object, no key, not a string) yields an empty text, so callers cannot tell
  // absent from empty.
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Only "*" is special, matching any run including none; on a mismatch the last star is made to
// swallow one more character.
bool glob_match(std::string_view glob, std::string_view text) {
  // Iterative wildcard match with backtracking to the last "*".
  std::size_t g = 0, t = 0, star = std::string_view::npos, mark = 0;
  // "a*c" against "abc": "a" matches, the star records mark 1, "c" fails against "b", so mark
  // becomes 2 and "c" then matches "c".
  while (t < text.size()) {
    if (g < glob.size() && glob[g] == '*') {
      star = g++;
      mark = t;
    } else if (g < glob.size() && glob[g] == text[t]) {
      ++g;
      ++t;
    } else if (star != std::string_view::npos) {
      g = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

// The fd is the socket whose local and peer ports are the request's.
void drop_connection(const httplib::Request& req, bool reset) {
  // Scans this process's open descriptors for the IPv4 socket whose local and peer ports equal the
  // request's and shuts it down both ways; nothing happens if /proc/self/fd cannot be opened.
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* ent = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(ent->d_name, &end, 10);
    if (end == ent->d_name || *end != '\0') continue;
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (local.sin_family != AF_INET) continue;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
      // A zero linger time makes the socket's later close abort the connection instead of closing
      // it gracefully.
      if (reset) {
        const linger now{1, 0};
        ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &now, sizeof now);
      }
      ::shutdown(static_cast<int>(fd), SHUT_RDWR);
    }
  }
  ::closedir(dir);
}

namespace {

// One selector item list: "a,b(c,d),e/f".
std::vector<std::pair<std::string, std::string>> split_selector(std::string_view fields) {
  // Splits at top-level commas into (name, sub-selector) pairs: "files(id,name),nextPageToken"
  // gives ("files","id,name") and ("nextPageToken",""), and "a/b/c" gives ("a","b/c").
  std::vector<std::pair<std::string, std::string>> out;
  int depth = 0;
  std::string cur;
  auto flush = [&] {
    std::string name = cur, sub;
    const std::size_t paren = name.find('(');
    const std::size_t slash = name.find('/');
    if (paren != std::string::npos && (slash == std::string::npos || paren < slash)) {
      // The sub-selector assumes the item ends with ")": for "files(id)" paren is 5 and size 9, so
      // substr(6, 2) is "id".
      sub = name.substr(paren + 1, name.size() - paren - 2);
      name.resize(paren);
    } else if (slash != std::string::npos) {
      sub = name.substr(slash + 1);
      name.resize(slash);
    }
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // Surrounding spaces are trimmed, and empty items, as from ",," or a trailing comma, are
    // dropped.
    if (!name.empty()) out.emplace_back(name, sub);
    cur.clear();
  };
  for (char c : fields) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      flush();
    } else {
      cur.push_back(c);
    }
  }
  flush();
  return out;
}

}  // namespace

// Applies a Google fields selector: arrays pass each element the same selector, scalars pass
// through, and object members not named, or named but missing, are left out.
json select_fields(const json& value, std::string_view fields) {
  if (fields.empty() || fields == "*") return value;
  if (value.is_array()) {
    json out = json::array();
    for (const json& v : value) out.push_back(select_fields(v, fields));
    return out;
  }
  if (!value.is_object()) return value;
  json out = json::object();
  for (const auto& [name, sub] : split_selector(fields)) {
    auto it = value.find(name);
    if (it == value.end()) continue;
    out[name] = sub.empty() ? *it : select_fields(*it, sub);
  }
  return out;
}

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  const std::string want = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == want) return v;
  }
  return std::nullopt;
}

// ---- Call ----

std::optional<std::string> FakeGoogle::Call::query(const std::string& name) const {
  if (!req.has_param(name)) return std::nullopt;
  return req.get_param_value(name);
}

void FakeGoogle::Call::json(int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=UTF-8");
}

void FakeGoogle::Call::error(int status, std::string_view message, std::string_view reason) {
  res.status = status;
  res.set_content(google_error_body(status, message, reason), "application/json; charset=UTF-8");
}

void FakeGoogle::Call::not_found(const std::string& message, std::string_view location) {
  nlohmann::json err = {{"message", message}, {"domain", "global"}, {"reason", "notFound"},
              {"location", location}, {"locationType", "parameter"}};
  json(404, {{"error", {{"code", 404}, {"message", message}, {"errors", nlohmann::json::array({err})}}}});
}

void FakeGoogle::Call::file_not_found(const std::string& id) {
  not_found(fmt::format("File not found: {}.", id), "fileId");
}

// On a parse failure the 400 parseError reply is already written, so the caller only returns; with
// empty_is_object an empty body counts as {} without parsing.
std::optional<json> FakeGoogle::Call::object_body(bool empty_is_object) {
  if (empty_is_object && req.body.empty()) return nlohmann::json::object();
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    error(400, "Invalid JSON payload received.", "parseError");
    return std::nullopt;
  }
  return body;
}

// ---- FakeGoogle ----

FakeGoogle::FakeGoogle(int port) : server_(std::make_unique<httplib::Server>()) {
  // 64 worker threads, so requests held in a delay or pause leave threads for others.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_->set_keep_alive_max_count(100000);
  // Head and body go out as two writes: without this the body waits for the
  // client's delayed acknowledgement, 40 ms a reply.
  server_->set_tcp_nodelay(true);
  server_->set_payload_max_length(std::size_t{1} << 34);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  // Every method and path reaches serve; routing is done there against routes_, not by
  // cpp-httplib.
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  install_debug_routes();
  install_drive_routes();
  install_download_routes();
  install_permission_routes();
  install_photos_routes();
  install_upload_routes();
  // Port 0 picks any free port; a failed bind throws below.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) throw std::runtime_error("FakeGoogle: cannot bind 127.0.0.1");
  widen_listen_backlog(port_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() that comes before the listening loop has begun is lost (the loop
  // then runs for ever and the destructor never joins): wait until it runs.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping_ is set under mu_ and waiters are woken before stop(), so a request sleeping in a fault
// delay or a paused body returns and the server thread can be joined.
FakeGoogle::~FakeGoogle() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeGoogle::base() const { return fmt::format("http://127.0.0.1:{}", port_); }

// Patterns split like paths, and a segment "{name}" captures a parameter. Insertion at the front
// makes a later route shadow an earlier one for the same request.
void FakeGoogle::route(std::string method, std::string pattern, Handler handler, bool needs_token) {
  Route r{std::move(method), split_path(pattern), std::move(handler), needs_token};
  std::lock_guard lock(mu_);
  routes_.insert(routes_.begin(), std::move(r));
}

// The token leaves revoked_ too, since authorised refuses a revoked token before looking at
// tokens_.
void FakeGoogle::accept_token(std::string token) {
  std::lock_guard lock(mu_);
  revoked_.erase(token);
  tokens_.insert(std::move(token));
}

void FakeGoogle::revoke_token(const std::string& token) {
  std::lock_guard lock(mu_);
  tokens_.erase(token);
  revoked_.insert(token);
}

void FakeGoogle::set_token_check(std::function<bool(const std::string&)> check) {
  std::lock_guard lock(mu_);
  token_check_ = std::move(check);
}

void FakeGoogle::accept_any_token(bool on) {
  std::lock_guard lock(mu_);
  any_token_ = on;
}

// Scripts are tried in the order added; the first whose method (or "*") and path glob match and
// whose count is above zero fires, once per request, so times 2 hits the next two matching
// requests and times 0 never fires.
void FakeGoogle::fail(std::string method, std::string path_glob, Fault fault, int times) {
  std::lock_guard lock(mu_);
  scripts_.push_back({std::move(method), std::move(path_glob), std::move(fault), times});
}

// Each waiter captured delay_ends_ when it began, so one call ends every delay and pause now
// waiting but none that begin later.
void FakeGoogle::end_delays() {
  {
    std::lock_guard lock(mu_);
    ++delay_ends_;
  }
  stop_cv_.notify_all();
}

void FakeGoogle::clear_faults() {
  std::lock_guard lock(mu_);
  scripts_.clear();
}

// Missing metadata gets defaults before the lock is taken; string parents go through real_id. A
// file with an existing id replaces it.
void FakeGoogle::put_file(DriveFile f) {
  if (!f.meta.contains("mimeType")) f.meta["mimeType"] = "application/octet-stream";
  if (!f.meta.contains("parents")) f.meta["parents"] = json::array({"root"});
  for (json& p : f.meta["parents"]) {
    if (p.is_string()) p = real_id(p.get<std::string>());
  }
  if (!f.meta.contains("trashed")) f.meta["trashed"] = false;
  if (!f.meta.contains("starred")) f.meta["starred"] = false;
  if (!f.meta.contains("name")) f.meta["name"] = "Untitled";
  std::lock_guard lock(mu_);
  std::string id = f.id;
  files_[id] = std::move(f);
}

void FakeGoogle::clear_files() {
  std::lock_guard lock(mu_);
  files_.clear();
}

std::optional<DriveFile> FakeGoogle::file(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(id);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

std::vector<DriveFile> FakeGoogle::files() const {
  std::lock_guard lock(mu_);
  std::vector<DriveFile> out;
  for (const auto& [id, f] : files_) out.push_back(f);
  return out;
}

// Native Google types (mimeType "application/vnd.google-apps.*") get no size or checksum; others
// get a size and, for in-memory content only, an MD5. Values already in meta win.
json FakeGoogle::resource(const DriveFile& f) {
  json r = f.meta;
  r["kind"] = "drive#file";
  r["id"] = f.id;
  const std::string mime = r.value("mimeType", "");
  if (!mime.starts_with("application/vnd.google-apps.")) {
    // Drive writes int64 values as decimal texts.
    if (!f.content_file.empty()) {
      // Content kept on disk (large uploads) is not hashed.
      std::error_code ec;
      if (!r.contains("size")) r["size"] = std::to_string(std::filesystem::file_size(f.content_file, ec));
    } else {
      if (!r.contains("size")) r["size"] = std::to_string(f.content.size());
      if (!r.contains("md5Checksum")) r["md5Checksum"] = md5_hex(f.content);
    }
  }
  if (!r.contains("webViewLink")) {
    r["webViewLink"] = fmt::format("https://drive.google.com/file/d/{}/view?usp=drivesdk", f.id);
  }
  return r;
}

void FakeGoogle::set_page_limit(std::size_t n) {
  std::lock_guard lock(mu_);
  page_limit_ = n;
}

void FakeGoogle::set_quota(json storage_quota) {
  std::lock_guard lock(mu_);
  about_ = std::move(storage_quota);
}

std::vector<LoggedRequest> FakeGoogle::log() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<LoggedRequest> FakeGoogle::requests(std::string_view method,
                                                std::string_view path_glob) const {
  std::lock_guard lock(mu_);
  std::vector<LoggedRequest> out;
  for (const LoggedRequest& r : log_) {
    if ((method == "*" || r.method == method) && glob_match(path_glob, r.path)) out.push_back(r);
  }
  return out;
}

void FakeGoogle::clear_log() {
  std::lock_guard lock(mu_);
  log_.clear();
}

std::string FakeGoogle::next_id() { return fmt::format("fk{:08d}", ++id_counter_); }

// Runs under mu_ from serve. A missing "Bearer " prefix, an empty token or a revoked one fail;
// then any-token mode or a listed token pass; last the check callback decides, and none set means
// refusal.
bool FakeGoogle::authorised(const httplib::Request& req) const {
  const std::string auth = req.get_header_value("Authorization");
  if (!auth.starts_with("Bearer ")) return false;
  const std::string token = auth.substr(7);
  if (token.empty() || revoked_.contains(token)) return false;
  if (any_token_ || tokens_.contains(token)) return true;
  return token_check_ && token_check_(token);
}

// The caller holds mu_; decrementing left here is what makes each scripted fault fire a bounded
// number of times.
std::optional<Fault> FakeGoogle::take_fault(const std::string& method, const std::string& path) {
  for (Script& s : scripts_) {
    if (s.left <= 0) continue;
    if (s.method != "*" && s.method != method) continue;
    if (!glob_match(s.glob, path)) continue;
    --s.left;
    return s.fault;
  }
  return std::nullopt;
}

std::optional<Fault> FakeGoogle::admit(const httplib::Request& req, std::string logged_body) {
  LoggedRequest entry;
  entry.method = req.method;
  entry.target = req.target;
  entry.path = req.target.substr(0, req.target.find('?'));
  for (const auto& [k, v] : req.headers) {
    // cpp-httplib adds the peer's address as pseudo headers.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    entry.headers.emplace_back(k, v);
  }
  entry.remote_port = req.remote_port;
  entry.body = std::move(logged_body);
  const std::string path = entry.path;

  // Logging and taking the fault happen under one lock, so every request is logged, including ones
  // a fault then answers or drops.
  std::optional<Fault> fault;
  {
    std::lock_guard lock(mu_);
    log_.push_back(std::move(entry));
    fault = take_fault(req.method, path);
  }

  // The delay waits on stop_cv_, which releases mu_ meanwhile, and ends early on end_delays or
  // destruction; the fault's other effects still apply afterwards.
  if (fault && fault->delay.count() > 0) {
    std::unique_lock lock(mu_);
    const std::uint64_t ends = delay_ends_;
    stop_cv_.wait_for(lock, fault->delay, [this, ends] { return stopping_ || delay_ends_ != ends; });
  }
  return fault;
}

bool FakeGoogle::answer_fault(const Fault& fault, const httplib::Request& req, httplib::Response& res) {
  // A dropped connection needs no real reply; status 500 only fills res, and serve returns
  // straight after.
  if (fault.drop) {
    drop_connection(req);
    res.status = 500;
    return true;
  }
  // Status 0 means the fault only delays, cuts or pauses, and the routes answer as usual.
  if (fault.status == 0) return false;
  res.status = fault.status;
  std::string body;
  if (fault.body) {
    body = *fault.body;
  } else {
    std::string message;
    const std::string reason = default_reason(fault.status, message);
    body = google_error_body(fault.status, message, reason);
  }
  for (const auto& [k, v] : fault.headers) res.set_header(k, v);
  res.set_content(body, "application/json; charset=UTF-8");
  return true;
}

void FakeGoogle::serve(const httplib::Request& req, httplib::Response& res) {
  const std::optional<Fault> fault = admit(req, req.body);
  const std::string path = req.target.substr(0, req.target.find('?'));
  const bool scripted = fault && answer_fault(*fault, req, res);
  if (fault && fault->drop) return;
  if (!scripted) {
    // Routes run with mu_ held, so handlers use the fake's state directly and route handling is
    // one request at a time.
    std::lock_guard lock(mu_);
    const std::vector<std::string> segments = split_path(path);
    // Routes are tried newest first; a handler may pass the request on to
    // the next one that matches.
    for (std::size_t at = 0;;) {
      const Route* found = nullptr;
      std::map<std::string, std::string> params;
      // at is advanced past the found route before the loop test fails, so a passed request
      // resumes the search just after it.
      for (; at < routes_.size() && found == nullptr; ++at) {
        const Route& r = routes_[at];
        if (r.method != req.method || r.segments.size() != segments.size()) continue;
        std::map<std::string, std::string> p;
        bool ok = true;
        for (std::size_t i = 0; i < segments.size() && ok; ++i) {
          const std::string& want = r.segments[i];
          if (want.size() > 2 && want.front() == '{' && want.back() == '}') {
            // An empty segment cannot fill a "{name}" placeholder, so "/files//x" does not match
            // "/files/{id}/x".
            if (segments[i].empty()) ok = false;
            p[want.substr(1, want.size() - 2)] = decode_segment(segments[i]);
          } else {
            ok = want == segments[i];
          }
        }
        if (ok) {
          found = &r;
          params = std::move(p);
        }
      }
      if (found == nullptr) {
        res.status = 404;
        res.set_content("Not Found", "text/html; charset=UTF-8");
      } else if (found->needs_token && !authorised(req)) {
        set_unauthorised(res, "Request had invalid authentication credentials. Expected OAuth 2 "
                              "access token, login cookie or other valid authentication credential.");
      } else {
        res.status = 200;
        Call call{req, res, *this, std::move(params)};
        found->handler(call);
        if (call.passed) continue;
      }
      break;
    }
  }

  // Cut and pause apply to whatever body was produced, scripted or routed.
  if (fault && fault->cut_after) cut_body(res, *fault->cut_after);
  if (fault && fault->pause_after) pause_body(res, *fault->pause_after);
}

void FakeGoogle::pause_body(httplib::Response& res, std::size_t n) {
  // Shared pointers keep the body and the waited flag alive across copies of the provider. The
  // stream pauses once, at byte n, until end_delays, destruction or 60 seconds, and paused()
  // counts streams held there so a test can wait for the client to be stuck.
  auto full = std::make_shared<const std::string>(std::move(res.body));
  res.body.clear();
  std::string type = res.get_header_value("Content-Type");
  if (type.empty()) type = "application/octet-stream";
  res.headers.erase("Content-Type");
  auto waited = std::make_shared<bool>(false);
  res.set_content_provider(
      full->size(), type, [this, full, n, waited](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset >= n && !*waited) {
          *waited = true;
          std::unique_lock lock(mu_);
          const std::uint64_t ends = delay_ends_;
          ++paused_;
          // Bounded, so that a test which never ends the pause still ends.
          stop_cv_.wait_for(lock, std::chrono::seconds(60), [this, ends] { return stopping_ || delay_ends_ != ends; });
          --paused_;
        }
        // Before n the chunk is capped at n so the pause falls exactly there: with n 100 and
        // length 4096, the first call writes 100 bytes and the next, at offset 100, waits.
        const std::size_t k = offset < n ? std::min(length, n - offset) : length;
        return sink.write(full->data() + offset, k);
      });
}

std::size_t FakeGoogle::paused() const {
  std::lock_guard lock(mu_);
  return paused_;
}

// ---- routes ----

void FakeGoogle::install_debug_routes() {
  // Debug views need no token; they read log_ and files_ directly because serve already holds mu_
  // around handlers.
  route(
      "GET", "/_log",
      [](Call& c) {
        json out = json::array();
        for (const LoggedRequest& r : c.fake.log_) {
          json h = json::array();
          for (const auto& [k, v] : r.headers) h.push_back({k, v});
          out.push_back({{"method", r.method}, {"target", r.target}, {"headers", h}, {"body", r.body}});
        }
        c.res.set_content(out.dump(2), "application/json");
      },
      false);
  route(
      "GET", "/_files",
      [](Call& c) {
        json out = json::array();
        for (const auto& [id, f] : c.fake.files_) out.push_back(resource(f));
        c.res.set_content(out.dump(2), "application/json");
      },
      false);
}

}  // namespace brimvale::fakes
