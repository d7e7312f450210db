// HttpClient against a loopback server: replies of every status, the three
// failure kinds, streaming both ways, redirects, cancellation and reuse.
#include "platform/net/http_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brimvale {
namespace {

using namespace std::chrono_literals;

class LoopServer {
 public:
  LoopServer() {
    svr.new_task_queue = [] { return new httplib::ThreadPool(64); };
    svr.set_keep_alive_max_count(100000);
    svr.set_tcp_nodelay(true);
    port = svr.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { svr.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs.
    while (!svr.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~LoopServer() {
    svr.stop();
    thread.join();
  }
  std::string url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port, path);
  }
  void note(const httplib::Request& r) {
    std::lock_guard lock(mu);
    peers.insert(r.remote_port);
  }
  size_t connections() {
    std::lock_guard lock(mu);
    return peers.size();
  }

  httplib::Server svr;
  int port = 0;
  std::thread thread;
  std::mutex mu;
  std::set<int> peers;
};

// A loopback port with nothing listening on it.
int unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = HttpClient::create();
    ASSERT_TRUE(c);
    client.emplace(std::move(*c));
  }
  LoopServer server;
  std::optional<HttpClient> client;
};

TEST_F(HttpClientTest, PostsBytesAndReadsStatusHeadersAndBody) {
  std::string seen_body, seen_agent, seen_type, seen_expect;
  server.svr.Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    seen_body = req.body;
    seen_agent = req.get_header_value("User-Agent");
    seen_type = req.get_header_value("Content-Type");
    seen_expect = req.get_header_value("Expect");
    res.status = 201;
    res.set_header("X-Mixed-Case", "  v1 ");
    res.set_content("made", "text/plain");
  });
  HttpRequest req;
  req.method = "POST";
  req.url = server.url("/echo");
  req.headers.add("Content-Type", "application/json");
  req.body = BodyBytes{R"({"a":"x"})"};
  auto r = client->send(req);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "made");
  EXPECT_EQ(r->headers.get("x-mixed-case"), "v1");
  EXPECT_EQ(r->effective_url, server.url("/echo"));
  EXPECT_EQ(seen_body, R"({"a":"x"})");
  EXPECT_EQ(seen_agent, "Brimvale/0.1.0");
  EXPECT_EQ(seen_type, "application/json");
  EXPECT_EQ(seen_expect, "");
}

TEST_F(HttpClientTest, ErrorStatusIsAReplyNotAFailure) {
  server.svr.Get("/boom", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("oops", "text/plain");
  });
  auto r = client->send(HttpRequest{.url = server.url("/boom")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "oops");
}

TEST_F(HttpClientTest, NoListenerIsASendFailure) {
  const int dead_port = unused_port();
  auto r = client->send(HttpRequest{.url = fmt::format("http://127.0.0.1:{}/", dead_port)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::send);
  EXPECT_FALSE(r.error().text.empty());
}

}  // namespace
}  // namespace brimvale
