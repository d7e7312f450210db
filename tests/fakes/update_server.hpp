// UpdateServer: a fake download page for the self-update tests.
//
// Serves files by path on 127.0.0.1 at an ephemeral port over plain HTTP, the
// way a static web server does: a body with Content-Length, or chunked with no
// length, or one that breaks off mid-body; a status of choice; a redirect with
// a Location header; and a body that pauses after some bytes until the test
// releases it. Every request is recorded (path and query string).
//
// Thread-safe: handlers run on the server's own pool of 64 threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace brimvale {

class UpdateServer {
 public:
  struct File {
    std::string body;
    enum class Send { with_length, chunked } send = Send::with_length;
    int status = 200;
    // Non-empty: the reply is `status` (302 unless set) with this Location.
    std::string location;
    // Closes the connection after this many body bytes (the Content-Length
    // still announces the whole body).
    std::size_t drop_after = std::string::npos;
    // Stops after this many bytes until `release()` is called.
    std::size_t pause_after = std::string::npos;
    // Size of each piece written.
    std::size_t piece = 16 * 1024;
  };
  struct Request {
    std::string path;
    std::string query;  // raw, after "?"; empty without one
  };

  UpdateServer();
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // "http://127.0.0.1:{port}".
  std::string base() const;
  int port() const { return port_; }

  // Serves `file` at `path` ("/brimvale-app/app.json"); replaces an older one.
  void put(const std::string& path, File file);
  // Shorthand: the manifest at /brimvale-app/app.json with status 200.
  void put_manifest(const std::string& json);
  // Lets paused bodies go on.
  void release();
  // Blocks until some body has paused (or 10 s have passed).
  bool wait_paused();

  std::vector<Request> requests() const;
  int hits(const std::string& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<const File>> files_;
  std::vector<Request> requests_;
  bool released_ = false;
  int paused_ = 0;
};

}  // namespace brimvale
