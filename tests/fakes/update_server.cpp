/*
 * Runs a cpp-httplib server on its own thread that answers every GET from a path-keyed map of File
 * records. One mutex, mu_, guards that map together with the request log and the pause state. put
 * stores each File behind a shared_ptr to const, so a handler that copied the pointer under the
 * lock keeps serving that version even if put replaces it mid-body. Bodies go out through content
 * providers that write one piece per call and can stop or block. A paused provider counts itself
 * in paused_ so wait_paused can see it, then waits on cv_ for release() or ten seconds.
 */
#include "tests/fakes/update_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>

#include "tests/fakes/account_server.hpp"

namespace brimvale {

UpdateServer::UpdateServer() : server_(std::make_unique<httplib::Server>()) {
  // Kept-alive connections each hold a thread.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // The pattern matches every path, and the request is logged before the lookup, so unknown paths
  // that get 404 below still show in requests() and hits().
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<const File> file;
    {
      std::lock_guard lock(mu_);
      std::string query;
      // req.target keeps the raw query, so the part after the first '?' is recorded exactly as
      // sent, without decoding.
      if (auto q = req.target.find('?'); q != std::string::npos) query = req.target.substr(q + 1);
      requests_.push_back({req.path, query});
      if (auto it = files_.find(req.path); it != files_.end()) file = it->second;
    }
    if (!file) {
      res.status = 404;
      res.set_content("<html><body>404 Not Found</body></html>", "text/html");
      return;
    }
    if (!file->location.empty()) {
      // A redirect left at the default status 200 goes out as 302; any other status is sent as
      // set, with the Location header and no body.
      res.status = file->status == 200 ? 302 : file->status;
      res.set_header("Location", file->location);
      return;
    }
    res.status = file->status;
    if (file->body.empty()) return;  // 304 and friends: no body, no provider
    // Writes body bytes from `offset` on: one piece, or nothing more when the
    // body must break off or pause here. False closes the connection.
    auto provide = [this, file](std::size_t offset, httplib::DataSink& sink) {
      // Past drop_after the provider returns false, which ends the body short of the
      // Content-Length already announced.
      if (offset >= file->drop_after) return false;
      if (offset >= file->pause_after) {
        std::unique_lock lock(mu_);
        ++paused_;
        cv_.notify_all();
        // On timeout the body goes on anyway. released_ is only ever set, never cleared, so after
        // release() no body pauses again.
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
        --paused_;
      }
      // Example: a 40000-byte body with piece 16384 and pause_after 20000 writes 0..16384, then
      // 16384..20000, then waits at 20000 before writing 20000..36384.
      std::size_t end = std::min({file->body.size(), offset + file->piece, file->drop_after});
      if (offset < file->pause_after) end = std::min(end, file->pause_after);
      return sink.write(file->body.data() + offset, end - offset);
    };
    if (file->send == File::Send::chunked) {
      res.set_chunked_content_provider(
          "application/octet-stream", [file, provide](std::size_t offset, httplib::DataSink& sink) {
            // A chunked reply has no length, so the provider itself must call done() once every
            // byte has been written.
            if (offset >= file->body.size()) {
              sink.done();
              return true;
            }
            return provide(offset, sink);
          });
    } else {
      res.set_content_provider(
          file->body.size(), "application/octet-stream",
          [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            return provide(offset, sink);
          });
    }
  });
  // Binding before the thread starts fixes port_, so base() is usable as soon as the constructor
  // returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  fakes::widen_listen_backlog(port_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() before the accept loop runs would be lost and the join would hang.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateServer::~UpdateServer() {
  // Releasing first wakes any paused provider, so stop() and the join do not wait out its ten
  // seconds.
  release();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string UpdateServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void UpdateServer::put(const std::string& path, File file) {
  std::lock_guard lock(mu_);
  files_[path] = std::make_shared<const File>(std::move(file));
}

void UpdateServer::put_manifest(const std::string& json) {
  File f;
  f.body = json;
  put("/brimvale-app/app.json", std::move(f));
}

void UpdateServer::release() {
  std::lock_guard lock(mu_);
  released_ = true;
  cv_.notify_all();
}

bool UpdateServer::wait_paused() {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return paused_ > 0; });
}

std::vector<UpdateServer::Request> UpdateServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

int UpdateServer::hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  // Only the path is compared, not the query, and 404 requests count too.
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                        [&](const Request& r) { return r.path == path; }));
}

}  // namespace brimvale
