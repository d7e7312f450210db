// FakeAccountServer: the Kelmora account server, in-process on 127.0.0.1.
//
// It speaks the account-server protocol: POST /api.php with a JSON object whose
// "a" names the action. Out of the box it behaves like the real server:
//   brim_start {name}        -> {"dc","uc","url"}; the sign-in then waits
//   brim_poll  {dc}          -> {"st":"wait"}; after approve(): {"st":"ok","tok"};
//                               after deny(): {"st":"deny"}; unknown dc: 400
//   brim_me                  -> the account record set by set_me()      (session)
//   brim_out                 -> {"ok":1}, and the session is revoked     (session)
//   orl_tok    {k, force}    -> {"at","exp"} for an account of the record (session)
// Actions marked (session) need a live session in the header "X-KM-Brim",
// else 401 {"error":"session expired"}. Unknown actions: 400.
//
// Tests script any action's reply (once or for good), add delays, drop the
// connection before the reply head or in the middle of the body, answer with
// non-JSON or redirect elsewhere, and read the log of every request (method,
// path, headers, body). Files for GET (the update manifest, installers) are
// served with `serve`. The Google fakes check bearer tokens against the tokens
// issued here (`google_token_valid`).
//
// Thread-safe: the server runs its own pool of 64 threads; every method may be
// called from any thread while it runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace brimvale::fakes {

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // wait before answering
  bool drop = false;                   // close the connection, no reply at all
  bool drop_mid_body = false;          // send the head and half the body, then close

  static FakeReply json(int status, const nlohmann::json& j);
  static FakeReply text(int status, std::string body, std::string type = "text/plain");
  // A redirect with the given status to `location`.
  static FakeReply redirect(std::string location, int status = 307);
  static FakeReply dropped();
};

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string action;  // "a" of a JSON body, else empty
  nlohmann::json json;  // the body when it was JSON, else null
  int remote_port = 0;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// cpp-httplib listens with a backlog of 5: a burst of parallel connects then
// waits for SYN retries (a second each). Raises the backlog of the listening
// socket on 127.0.0.1:`port` of this process; every loopback fake calls it.
void widen_listen_backlog(int port);

class FakeAccountServer {
 public:
  FakeAccountServer();
  ~FakeAccountServer();
  FakeAccountServer(const FakeAccountServer&) = delete;
  FakeAccountServer& operator=(const FakeAccountServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string base_url() const;

  // ---- scripting ----
  using Handler = std::function<FakeReply(const RecordedRequest&)>;
  // Every later request for `action` gets this reply (until reset_script).
  void script(const std::string& action, FakeReply reply);
  void script(const std::string& action, Handler handler);
  // The next request for `action` only; queued replies go first, in order.
  void script_once(const std::string& action, FakeReply reply);
  // Back to the protocol's own behaviour for every action.
  void reset_script();
  // GET (or any method) on `path` answers `reply`.
  void serve(const std::string& path, FakeReply reply);

  // ---- state behind the protocol ----
  // A session the server accepts (a sign-in also makes one).
  void add_session(const std::string& token);
  void revoke_session(const std::string& token);
  bool session_valid(const std::string& token) const;
  // The record brim_me answers; orl_tok serves the "k" of its "acc" list.
  void set_me(nlohmann::json me);
  // Sign-ins started with brim_start, by device code.
  void approve(const std::string& dc, const std::string& session_token);
  void deny(const std::string& dc);
  // Every sign-in started from now on is approved as it starts, with a
  // session token of its own (the first poll answers "ok").
  void approve_at_once(bool on);
  // Device codes handed out so far, in order.
  std::vector<std::string> device_codes() const;
  // "exp" of the Google tokens issued from now on; nullopt leaves it out.
  void set_token_exp(std::optional<nlohmann::json> exp);
  // Google tokens issued so far, by account key (latest last).
  std::vector<std::string> issued_tokens(const std::string& k) const;
  bool google_token_valid(const std::string& access_token) const;
  void revoke_google_tokens();

  // ---- what arrived ----
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_for(const std::string& action) const;
  std::size_t count(const std::string& action) const;
  void clear_log();
  // Distinct client connections accepted so far.
  std::size_t connections() const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  FakeReply protocol(const RecordedRequest& r);
  void answer(const FakeReply& reply, const httplib::Request& req, httplib::Response& res);
  void shutdown_sockets(std::optional<int> remote_port);

  std::unique_ptr<httplib::Server> svr_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::map<std::string, std::vector<FakeReply>> once_;
  std::map<std::string, Handler> scripted_;
  std::map<std::string, FakeReply> files_;
  std::set<std::string> sessions_;
  nlohmann::json me_;
  struct Login {
    std::string uc;
    std::string state = "wait";  // wait, ok, deny
    std::string token;
  };
  std::map<std::string, Login> logins_;
  std::vector<std::string> device_codes_;
  bool approve_at_once_ = false;
  std::optional<nlohmann::json> token_exp_ = nlohmann::json(3600);
  std::map<std::string, std::vector<std::string>> issued_;
  std::set<std::string> live_google_tokens_;
  std::uint64_t serial_ = 0;
  std::vector<RecordedRequest> log_;
  std::set<int> peers_;
};

}  // namespace brimvale::fakes
