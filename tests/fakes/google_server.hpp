// FakeGoogle: an in-process stand-in for Google Drive API v3 and the Photos
// Library API, for tests (cpp-httplib on 127.0.0.1, ephemeral port).
//
// It owns an in-memory Drive file table, a log of every request that arrived
// (method, raw target, headers, body), the set of bearer tokens it accepts and
// a fault script. Every request goes through the same road:
//   log it -> consume the first matching fault -> check the bearer token ->
//   dispatch to the route -> apply a body cut, if the fault asked for one.
// Routes are added with `route(method, "/drive/v3/files/{id}", handler)`;
// `{name}` matches one raw path segment, handed to the handler percent-decoded
// (so "%2F" inside an id stays part of the id, as on Google). Handlers run with
// the fake's state lock held and must not block; delays and dropped
// connections belong to the fault script, which runs outside the lock.
//
// Routes live by family in files of their own (google_drive_routes.cpp for
// Drive metadata, google_upload_routes.cpp for uploads), each installed by one
// member called from the constructor.
//
// Debug reads without a token, for shell checks: GET /_log, GET /_files,
// GET /_content/{id}.
//
// Threads: the server answers on its own pool of 64 threads; every public
// member may be called from any thread. The destructor stops the server and
// wakes delayed requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/google_photos.hpp"

// cpp-httplib stays out of this header (it is included by most tests and
// costs seconds a file to compile): the fakes' own sources include it.
namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace brimvale::fakes {

// One request as it arrived.
struct LoggedRequest {
  std::string method;
  std::string target;  // raw request target: path and query exactly as sent
  std::string path;    // raw path (target up to "?")
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remote_port = 0;  // the client's port: one per connection

  // The first header of that name (case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

// One scripted misbehaviour. Kinds combine: a delay comes first, then either a
// dropped connection, a scripted reply, or the real reply; `cut_after` applies
// to whichever reply is sent.
struct Fault {
  // Wait this long before anything else (woken early when the server stops).
  std::chrono::milliseconds delay{0};
  // Close the connection without sending a reply head.
  bool drop = false;
  // Reply with this status instead of the route (0 = let the route answer).
  int status = 0;
  // Body of a scripted reply; nullopt = Google's usual error body for `status`.
  std::optional<std::string> body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Announce the whole body but send only this many bytes, then close.
  std::optional<std::size_t> cut_after;
  // Send this many bytes of a stored body, then wait until end_delays() (or
  // the server stops) before the rest: the reply is held part-way while the
  // client has it open.
  std::optional<std::size_t> pause_after;

  static Fault reply(int status) { return Fault{.status = status}; }
  static Fault reply(int status, std::string body) {
    return Fault{.status = status, .body = std::move(body)};
  }
  static Fault dropped() { return Fault{.drop = true}; }
  static Fault slow(std::chrono::milliseconds d) { return Fault{.delay = d}; }
  static Fault cut(std::size_t after) { return Fault{.cut_after = after}; }
};

// One Drive file of the table. `meta` holds Drive's own keys (name, mimeType,
// parents, trashed, starred, modifiedTime, ...); `id`, `kind`, and for stored
// content `size` and `md5Checksum`, are filled in when the resource is shown.
struct DriveFile {
  std::string id;
  nlohmann::json meta = nlohmann::json::object();
  std::string content;
  // When set, the content lives in this file instead (see keep_content_in).
  std::filesystem::path content_file;
};

// One scripted misbehaviour of a resumable upload session, for the n-th chunk
// (or the n-th probe) that a session receives; consumed by the first session
// that gets there. A chunk is a PUT with bytes, a probe one with "bytes */N".
struct ChunkFault {
  enum class Kind {
    keep,      // store only `bytes` bytes of the chunk, answer 308 as usual (or `status`)
    reply,     // store nothing, answer `status` with Google's error body
    drop,      // read `bytes` bytes, store nothing, close the connection
    no_range,  // store the chunk, answer 308 without a Range header
    range,     // store the chunk, answer 308 with Range: `range`
    hold_all,  // store the chunk; when that completes the file, answer 308 anyway
    expire,    // the session is gone: 404 to this and every later request
    claim,     // store the chunk, then hold the first `bytes` bytes as received
               // (those never sent read as zeros) and answer 308 as usual
  };
  Kind kind = Kind::reply;
  int chunk = 0;  // 1 = the first chunk; 0 = any chunk (when `probe` is 0 too)
  int probe = 0;  // 1 = the first probe
  std::size_t bytes = 0;
  int status = 0;
  std::string range;
  int times = 1;

  static ChunkFault keep(int chunk, std::size_t bytes) { return {.kind = Kind::keep, .chunk = chunk, .bytes = bytes}; }
  static ChunkFault reply(int chunk, int status) { return {.kind = Kind::reply, .chunk = chunk, .status = status}; }
  static ChunkFault drop(int chunk, std::size_t after) { return {.kind = Kind::drop, .chunk = chunk, .bytes = after}; }
  static ChunkFault no_range(int chunk) { return {.kind = Kind::no_range, .chunk = chunk}; }
  static ChunkFault with_range(int chunk, std::string value) {
    return {.kind = Kind::range, .chunk = chunk, .range = std::move(value)};
  }
  static ChunkFault hold_all(int chunk) { return {.kind = Kind::hold_all, .chunk = chunk}; }
  static ChunkFault expire(int chunk) { return {.kind = Kind::expire, .chunk = chunk}; }
  static ChunkFault claim(int chunk, std::size_t held) { return {.kind = Kind::claim, .chunk = chunk, .bytes = held}; }
};

// The id of the account's My Drive folder. Requests may call it "root"; like
// Drive, replies and the file table only ever hold this id.
inline constexpr std::string_view kRootFolderId = "0AFakeRootFolderIdUk9PVA";

// The MIME type Drive gives a folder (and the same as a C string).
inline constexpr std::string_view kFolderType = "application/vnd.google-apps.folder";
inline constexpr const char* kFolder = kFolderType.data();

// Google's JSON error body: {"error":{"code":..,"message":..,"errors":[..]}}.
std::string google_error_body(int code, std::string_view message, std::string_view reason,
                              std::string_view domain = "global");

// Keeps the keys a Drive `fields` selector names ("id,name", "files(id,name)",
// "nextPageToken,files(id)", "*"); an empty selector keeps everything.
nlohmann::json select_fields(const nlohmann::json& value, std::string_view fields);

// A member's text, or "" when it is missing or not a string (tests may put
// odd entries into a file's metadata).
std::string text_member(const nlohmann::json& object, const char* key);

class FakeGoogle {
 public:
  // What a route handler sees. `res` starts as 200 with no body.
  struct Call {
    const httplib::Request& req;
    httplib::Response& res;
    FakeGoogle& fake;
    std::map<std::string, std::string> params;  // `{name}` segments, decoded

    const std::string& param(const std::string& name) const { return params.at(name); }
    // The decoded query value, or nullopt when absent.
    std::optional<std::string> query(const std::string& name) const;
    void json(int status, const nlohmann::json& body);
    // Leaves the request to the next route that matches (an earlier one).
    void pass() { passed = true; }
    bool passed = false;
    void error(int status, std::string_view message, std::string_view reason);
    // Drive's 404 body naming the parameter that pointed nowhere.
    void not_found(const std::string& message, std::string_view location);
    // Drive's 404 "File not found: {id}." for the fileId parameter.
    void file_not_found(const std::string& id);
    // The body as a JSON object, or nullopt after answering 400 "Invalid JSON
    // payload received."; an empty body reads as {} when `empty_is_object`.
    std::optional<nlohmann::json> object_body(bool empty_is_object);
  };
  using Handler = std::function<void(Call&)>;

  // Starts listening at once on 127.0.0.1, port 0 = an ephemeral port.
  explicit FakeGoogle(int port = 0);
  ~FakeGoogle();
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", the value for BRIMVALE_DRIVE_BASE / _PHOTOS_BASE.
  std::string base() const;

  // Adds a route; a later route for the same method and pattern wins.
  // `needs_token` false serves the route without a bearer check.
  void route(std::string method, std::string pattern, Handler handler, bool needs_token = true);

  // Bearer tokens. A request is authorised when its token is in the accepted
  // set, or the check function says yes, or any token is accepted.
  void accept_token(std::string token);
  void revoke_token(const std::string& token);  // that token now gets 401
  void set_token_check(std::function<bool(const std::string&)> check);
  void accept_any_token(bool on);

  // Scripts `fault` for the next `times` requests whose method matches (or
  // "*") and whose raw path matches `path_glob` ("*" matches any run of
  // characters, "/" included). Scripts are consumed in the order added.
  void fail(std::string method, std::string path_glob, Fault fault, int times = 1);
  void clear_faults();
  // Ends every scripted delay and pause now under way (later ones still wait).
  void end_delays();
  // How many replies are held part-way by `pause_after` just now.
  std::size_t paused() const;

  // The file table.
  void put_file(DriveFile file);
  // Empties the file table (the quota and the Photos state stay).
  void clear_files();
  std::optional<DriveFile> file(const std::string& id) const;
  std::vector<DriveFile> files() const;
  // The full Drive resource of a file (all keys), as routes show it.
  static nlohmann::json resource(const DriveFile& f);
  // `id` with the alias "root" replaced by kRootFolderId.
  static std::string real_id(std::string_view id);
  // files.list gives at most `n` records a page whatever pageSize asks (Drive
  // may give fewer than asked); 0 = as asked.
  void set_page_limit(std::size_t n);
  // What about.get reports as storageQuota (Drive's int64 values are texts).
  void set_quota(nlohmann::json storage_quota);

  // The Photos Library state (google_photos_routes.cpp): a copy, or changed
  // in place under the lock; route handlers use photos_state().
  PhotosLibrary photos() const;
  void edit_photos(const std::function<void(PhotosLibrary&)>& edit);
  PhotosLibrary& photos_state() { return photos_; }

  // The request log.
  std::vector<LoggedRequest> log() const;
  // Requests whose method matches (or "*") and whose raw path matches the glob.
  std::vector<LoggedRequest> requests(std::string_view method, std::string_view path_glob) const;
  void clear_log();

  // Uploads (multipart, and resumable sessions with their chunk faults).
  // Scripts `fault` for the chunks or probes it names.
  void chunk_fault(ChunkFault fault);
  // Keeps the content of files uploaded from now on in files under `dir`
  // (which must exist) rather than in memory, for large uploads.
  void keep_content_in(std::filesystem::path dir);
  // The content of a file, wherever it is kept; nullopt for no such file.
  std::optional<std::string> content(const std::string& id) const;

  // For route handlers (the state lock is already held while they run).
  std::map<std::string, DriveFile>& table() { return files_; }
  std::string next_id();

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // "{name}" or a literal raw segment
    Handler handler;
    bool needs_token = true;
  };
  struct Script {
    std::string method;
    std::string glob;
    Fault fault;
    int left = 0;
  };

  void serve(const httplib::Request& req, httplib::Response& res);
  bool authorised(const httplib::Request& req) const;
  std::optional<Fault> take_fault(const std::string& method, const std::string& path);
  // The first steps of every request: log it (with `logged_body`), take the
  // first matching fault and wait out its delay.
  std::optional<Fault> admit(const httplib::Request& req, std::string logged_body);
  // Sends a fault's dropped connection or scripted reply; false when the
  // fault leaves the reply to the route.
  bool answer_fault(const Fault& fault, const httplib::Request& req, httplib::Response& res);
  // Turns the body of `res` into one that stops after `n` bytes until the
  // delays end.
  void pause_body(httplib::Response& res, std::size_t n);
  void install_debug_routes();
  void install_drive_routes();
  void install_download_routes();
  // Drive permissions (google_permission_routes.cpp).
  void install_permission_routes();
  // Photos Library uploads, batchCreate and albums (google_photos_routes.cpp).
  void install_photos_routes();
  void install_upload_routes();  // google_upload_routes.cpp

  struct UploadState;
  std::shared_ptr<UploadState> upload_;
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::uint64_t delay_ends_ = 0;
  std::size_t paused_ = 0;
  std::vector<Route> routes_;
  std::set<std::string> tokens_;
  std::set<std::string> revoked_;
  std::function<bool(const std::string&)> token_check_;
  bool any_token_ = false;
  std::vector<Script> scripts_;
  std::map<std::string, DriveFile> files_;
  PhotosLibrary photos_;
  nlohmann::json about_ = {{"limit", "16106127360"}, {"usage", "0"}};
  std::vector<LoggedRequest> log_;
  std::size_t id_counter_ = 0;
  std::size_t page_limit_ = 0;

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

// Closes the server side of the connection that carries `req`, at once and
// without a reply. `reset` makes the close abortive (a TCP reset), so a client
// still sending a body learns of it at once instead of filling the window.
void drop_connection(const httplib::Request& req, bool reset = false);
// `size` bytes of the fixed pattern that files with "x-generated-size" serve.
std::string generated_content(std::uint64_t size);

// True when `text` matches `glob` ("*" = any run of characters).
bool glob_match(std::string_view glob, std::string_view text);

}  // namespace brimvale::fakes
