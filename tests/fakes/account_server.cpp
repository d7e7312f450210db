/*
 * Runs a scriptable HTTP account service on a loopback port, built on cpp-httplib, for tests to
 * point the client at. Every method and path reaches handle, which logs the request and its peer
 * port. It then answers from a queued one-shot reply for the request's key, else a scripted
 * handler, else protocol, which covers device-code login, sessions checked through a header,
 * Google access tokens and plain files. answer then applies any delay, a dropped connection or a
 * body cut short. All shared state sits behind mu_, which the test thread and the server's pool
 * threads both take, and scripted handlers run with it released.
 */
#include "tests/fakes/account_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <httplib.h>

#include <fmt/format.h>

namespace brimvale::fakes {

namespace {

// Compares ASCII letters without case, for header names, which HTTP treats case-insensitively.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Actions that protocol answers with 401 unless X-KM-Brim carries a live session.
bool needs_session(const std::string& action) {
  return action == "brim_me" || action == "brim_out" || action == "orl_tok";
}

// Error bodies are the object {"error": text}.
FakeReply error_reply(int status, std::string text) {
  return FakeReply::json(status, {{"error", std::move(text)}});
}

}  // namespace

FakeReply FakeReply::json(int status, const nlohmann::json& j) {
  FakeReply r;
  r.status = status;
  r.body = j.dump();
  return r;
}

FakeReply FakeReply::text(int status, std::string body, std::string type) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(type);
  return r;
}

// A redirect has an empty body; only the status and the Location header carry it.
FakeReply FakeReply::redirect(std::string location, int status) {
  FakeReply r;
  r.status = status;
  r.content_type = "text/plain";
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// A dropped reply sends nothing, and answer shuts the connection down instead.
FakeReply FakeReply::dropped() {
  FakeReply r;
  r.drop = true;
  return r;
}

// Returns the first header whose name matches without case, or nullopt.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequal(n, name)) return v;
  }
  return std::nullopt;
}

FakeAccountServer::FakeAccountServer() : svr_(std::make_unique<httplib::Server>()) {
  // Sixty-four pool threads and an effectively unlimited keep-alive count let many clients hold
  // reused connections open at once without waiting for a free thread.
  svr_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  svr_->set_keep_alive_max_count(1000000);
  svr_->set_tcp_nodelay(true);
  auto route = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  // The pattern matches every path, so all five methods reach handle and the fake itself decides
  // what exists.
  const char* any = ".*";
  svr_->Get(any, route);
  svr_->Post(any, route);
  svr_->Put(any, route);
  svr_->Patch(any, route);
  svr_->Delete(any, route);
  // Binds an ephemeral loopback port first, so port_ is known and the backlog is widened before
  // accepting starts on its own thread.
  port_ = svr_->bind_to_any_port("127.0.0.1");
  widen_listen_backlog(port_);
  thread_ = std::thread([this] { svr_->listen_after_bind(); });
  // stop() does nothing until the accept loop runs.
  while (!svr_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeAccountServer::~FakeAccountServer() {
  {
    std::lock_guard lock(mu_);
    // Setting stopping_ under mu_ and notifying ends any delay that answer is waiting out, so pool
    // threads can finish.
    stopping_ = true;
  }
  stop_cv_.notify_all();
  svr_->stop();
  // Kept-alive connections hold pool threads until they close; close them now
  // rather than waiting out the keep-alive time.
  shutdown_sockets(std::nullopt);
  thread_.join();
}

std::string FakeAccountServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FakeAccountServer::script(const std::string& action, FakeReply reply) {
  // The reply is copied into the handler and returned anew on each call; this replaces any earlier
  // handler for the action.
  script(action, [reply](const RecordedRequest&) { return reply; });
}

void FakeAccountServer::script(const std::string& action, Handler handler) {
  std::lock_guard lock(mu_);
  scripted_[action] = std::move(handler);
}

void FakeAccountServer::script_once(const std::string& action, FakeReply reply) {
  std::lock_guard lock(mu_);
  // One-shot replies queue per key and are used first, in arrival order, ahead of a scripted
  // handler or the protocol.
  once_[action].push_back(std::move(reply));
}

void FakeAccountServer::reset_script() {
  std::lock_guard lock(mu_);
  // Clears the scripts only; files, sessions, logins, tokens and the log stay.
  once_.clear();
  scripted_.clear();
}

void FakeAccountServer::serve(const std::string& path, FakeReply reply) {
  std::lock_guard lock(mu_);
  // Served for any path other than /api.php, keyed by the exact path.
  files_[path] = std::move(reply);
}

void FakeAccountServer::add_session(const std::string& token) {
  std::lock_guard lock(mu_);
  sessions_.insert(token);
}

void FakeAccountServer::revoke_session(const std::string& token) {
  std::lock_guard lock(mu_);
  sessions_.erase(token);
}

bool FakeAccountServer::session_valid(const std::string& token) const {
  std::lock_guard lock(mu_);
  return sessions_.count(token) != 0;
}

void FakeAccountServer::set_me(nlohmann::json me) {
  std::lock_guard lock(mu_);
  me_ = std::move(me);
}

// Marks the device code approved and makes the token a live session, so the next brim_poll for it
// returns that token. An unseen code gets a new login entry.
void FakeAccountServer::approve(const std::string& dc, const std::string& session_token) {
  std::lock_guard lock(mu_);
  auto& l = logins_[dc];
  l.state = "ok";
  l.token = session_token;
  sessions_.insert(session_token);
}

void FakeAccountServer::approve_at_once(bool on) {
  std::lock_guard lock(mu_);
  approve_at_once_ = on;
}

// brim_poll then reports the state deny for this code.
void FakeAccountServer::deny(const std::string& dc) {
  std::lock_guard lock(mu_);
  logins_[dc].state = "deny";
}

std::vector<std::string> FakeAccountServer::device_codes() const {
  std::lock_guard lock(mu_);
  return device_codes_;
}

// When set, exp is added to each orl_tok reply, and nullopt leaves it out.
void FakeAccountServer::set_token_exp(std::optional<nlohmann::json> exp) {
  std::lock_guard lock(mu_);
  token_exp_ = std::move(exp);
}

std::vector<std::string> FakeAccountServer::issued_tokens(const std::string& k) const {
  std::lock_guard lock(mu_);
  auto it = issued_.find(k);
  return it == issued_.end() ? std::vector<std::string>{} : it->second;
}

bool FakeAccountServer::google_token_valid(const std::string& access_token) const {
  std::lock_guard lock(mu_);
  return live_google_tokens_.count(access_token) != 0;
}

// Only the live set is cleared; issued_tokens still lists what was handed out.
void FakeAccountServer::revoke_google_tokens() {
  std::lock_guard lock(mu_);
  live_google_tokens_.clear();
}

std::vector<RecordedRequest> FakeAccountServer::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<RecordedRequest> FakeAccountServer::requests_for(const std::string& action) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : log_) {
    if (r.action == action) out.push_back(r);
  }
  return out;
}

// Copies the matching requests just to count them.
std::size_t FakeAccountServer::count(const std::string& action) const {
  return requests_for(action).size();
}

void FakeAccountServer::clear_log() {
  std::lock_guard lock(mu_);
  log_.clear();
}

// Counts the distinct client ports seen since start, and clear_log does not reset it.
std::size_t FakeAccountServer::connections() const {
  std::lock_guard lock(mu_);
  return peers_.size();
}

// The protocol's own answer to one request (called with mu_ held).
FakeReply FakeAccountServer::protocol(const RecordedRequest& r) {
  // Paths other than /api.php are plain files, answered with a served reply or 404.
  if (r.path != "/api.php") {
    auto f = files_.find(r.path);
    if (f != files_.end()) return f->second;
    return FakeReply::text(404, "not found");
  }
  if (r.method != "POST") return FakeReply::text(405, "method not allowed");
  // The body must be a JSON object with a string a, the same test handle used to fill r.action.
  if (!r.json.is_object() || !r.json.contains("a") || !r.json["a"].is_string()) {
    return error_reply(400, "bad request");
  }
  const std::string& a = r.action;
  if (needs_session(a)) {
    auto token = r.header("X-KM-Brim");
    if (!token || sessions_.count(*token) == 0) return error_reply(401, "session expired");
  }
  const nlohmann::json& p = r.json;
  // Each start takes the next serial. The first gives dc-1, user code KM-0001 and a device URL
  // carrying that code; with approve_at_once, that login is already ok with session session-dc-1.
  if (a == "brim_start") {
    if (!p.contains("name") || !p["name"].is_string()) return error_reply(400, "name required");
    ++serial_;
    const std::string dc = fmt::format("dc-{}", serial_);
    const std::string uc = fmt::format("KM-{:04}", serial_);
    logins_[dc] = Login{uc};
    if (approve_at_once_) {
      logins_[dc].state = "ok";
      logins_[dc].token = fmt::format("session-{}", dc);
      sessions_.insert(logins_[dc].token);
    }
    device_codes_.push_back(dc);
    return FakeReply::json(200, {{"dc", dc}, {"uc", uc}, {"url", base_url() + "/device?uc=" + uc}});
  }
  if (a == "brim_poll") {
    if (!p.contains("dc") || !p["dc"].is_string()) return error_reply(400, "dc required");
    auto it = logins_.find(p["dc"].get<std::string>());
    if (it == logins_.end()) return error_reply(400, "unknown device code");
    // Only an approved login carries the token, and other states are reported as they stand.
    if (it->second.state == "ok") {
      return FakeReply::json(200, {{"st", "ok"}, {"tok", it->second.token}});
    }
    return FakeReply::json(200, {{"st", it->second.state}});
  }
  if (a == "brim_me") {
    // Without set_me, a fixed name and email are returned.
    return FakeReply::json(200, me_.is_null() ? nlohmann::json{{"name", "Người dùng"},
                                                               {"email", "user@example.com"}}
                                              : me_);
  }
  if (a == "brim_out") {
    // The header is present here, because needs_session already turned away requests without a
    // live one.
    sessions_.erase(*r.header("X-KM-Brim"));
    return FakeReply::json(200, {{"ok", 1}});
  }
  if (a == "orl_tok") {
    if (!p.contains("k") || !p["k"].is_string()) return error_reply(400, "k required");
    const std::string k = p["k"].get<std::string>();
    bool known = false;
    // A key is known when me_ lists it under acc, and with no acc array every key is accepted.
    if (me_.is_object() && me_.contains("acc") && me_["acc"].is_array()) {
      for (const auto& acc : me_["acc"]) {
        if (acc.is_object() && acc.value("k", "") == k) known = true;
      }
    } else {
      known = true;  // no record set: every key is an account
    }
    if (!known) return error_reply(400, "unknown account");
    ++serial_;
    // Tokens share serial_ with brim_start, so each one is distinct: key a1 at serial 3 gives
    // ya29.fake-a1-3.
    const std::string at = fmt::format("ya29.fake-{}-{}", k, serial_);
    issued_[k].push_back(at);
    live_google_tokens_.insert(at);
    nlohmann::json reply{{"at", at}};
    if (token_exp_) reply["exp"] = *token_exp_;
    return FakeReply::json(200, reply);
  }
  return error_reply(400, "unknown action");
}

void FakeAccountServer::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  // The query is split from the raw target, since path holds only what comes before the question
  // mark.
  if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
  for (const auto& [n, v] : req.headers) {
    // Skips the address entries cpp-httplib adds to the header list, so recorded headers are only
    // what the client sent.
    if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT") continue;
    r.headers.emplace_back(n, v);
  }
  r.body = req.body;
  r.remote_port = req.remote_port;
  // A body that is not JSON is recorded as null rather than throwing.
  r.json = nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (r.json.is_discarded()) r.json = nullptr;
  if (r.json.is_object() && r.json.contains("a") && r.json["a"].is_string()) {
    r.action = r.json["a"].get<std::string>();
  }

  FakeReply reply;
  {
    std::unique_lock lock(mu_);
    log_.push_back(r);
    peers_.insert(req.remote_port);
    // /api.php requests are keyed by action and others by path, for both once_ and scripted_.
    const std::string key = r.path == "/api.php" ? r.action : r.path;
    if (auto q = once_.find(key); q != once_.end() && !q->second.empty()) {
      reply = std::move(q->second.front());
      q->second.erase(q->second.begin());
    } else if (auto s = scripted_.find(key); s != scripted_.end()) {
      // The handler is copied and the lock released before the call, so a handler may call methods
      // that take mu_, such as approve, without deadlock; protocol instead runs under the lock.
      Handler h = s->second;
      lock.unlock();
      reply = h(r);
    } else {
      reply = protocol(r);
    }
  }
  // Answering happens outside the lock, so a delayed reply does not hold up other requests.
  answer(reply, req, res);
}

void FakeAccountServer::answer(const FakeReply& reply, const httplib::Request& req,
                               httplib::Response& res) {
  // Waits on stop_cv_ rather than sleeping, so the destructor cuts the delay short.
  if (reply.delay.count() > 0) {
    std::unique_lock lock(mu_);
    stop_cv_.wait_for(lock, reply.delay, [&] { return stopping_; });
  }
  if (reply.drop) {
    // Shuts down only this request's connection, found by its peer port.
    shutdown_sockets(req.remote_port);
    return;
  }
  res.status = reply.status;
  for (const auto& [n, v] : reply.headers) res.set_header(n.c_str(), v.c_str());
  if (reply.drop_mid_body) {
    // The provider declares the full length but writes half at offset zero and returns false, so
    // the client gets a short body. For an empty body, 64 bytes are declared and 32 sent.
    const std::string body = reply.body.empty() ? std::string(64, 'x') : reply.body;
    res.set_content_provider(body.size(), reply.content_type.c_str(),
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) sink.write(body.data(), body.size() / 2);
                               return false;
                             });
    return;
  }
  res.set_content(reply.body, reply.content_type.c_str());
}

namespace {

// Calls `fn(fd, local, peer)` for every IPv4 TCP socket of this process; `peer`
// is null for a socket without one (a listening socket).
template <class Fn>
void each_inet_socket(Fn fn) {
  // Walks this process's descriptors by their names in /proc/self/fd; "." and ".." parse as 0 and
  // are skipped along with the standard streams.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* ent = ::readdir(dir)) {
    const int fd = std::atoi(ent->d_name);
    if (fd <= 2) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in mine{}, theirs{};
    socklen_t a = sizeof mine, b = sizeof theirs;
    // Non-IPv4 sockets are skipped, and getpeername fails on a socket with no peer, which then
    // passes null.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &a) != 0 ||
        mine.sin_family != AF_INET)
      continue;
    const bool connected = ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &b) == 0;
    fn(fd, mine, connected ? &theirs : nullptr);
  }
  ::closedir(dir);
}

}  // namespace

// Finds this process's listening socket on port and calls listen again with a backlog of 1024.
void widen_listen_backlog(int port) {
  each_inet_socket([&](int fd, const sockaddr_in& mine, const sockaddr_in* peer) {
    int listening = 0;
    socklen_t len = sizeof listening;
    if (!peer && ntohs(mine.sin_port) == port &&
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening) {
      ::listen(fd, 1024);  // on a listening socket this only changes the backlog
    }
  });
}

// Shuts down the accepted sockets of this server (only the one whose peer is
// `remote_port`, when given), so the client sees the connection close before
// any reply byte. cpp-httplib does not hand the socket to handlers; this
// process's descriptors are searched for it.
void FakeAccountServer::shutdown_sockets(std::optional<int> remote_port) {
  // Matching the local port against port_ picks the server's side of each connection, not a client
  // socket of this process connected to it.
  each_inet_socket([&](int fd, const sockaddr_in& mine, const sockaddr_in* peer) {
    if (peer && ntohs(mine.sin_port) == port_ &&
        (!remote_port || ntohs(peer->sin_port) == *remote_port)) {
      ::shutdown(fd, SHUT_RDWR);
    }
  });
}

}  // namespace brimvale::fakes
