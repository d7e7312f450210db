// HttpClient against a loopback server: replies of every status, the three
// failure kinds, streaming both ways, redirects, cancellation and reuse.
#include "platform/net/http_client.hpp"
#include "tests/fakes/account_server.hpp"
#include "tests/support/wait.hpp"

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

// Runs an httplib server on a loopback port in its own thread for one test; tests register
// handlers on svr after construction, and the destructor stops and joins the thread.
class LoopServer {
 public:
  LoopServer() {
    // A 64-thread pool lets many connections be served at once, so a sleeping handler does not
    // hold up others.
    svr.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // A very high keep-alive count stops the server closing connections after a fixed number of
    // requests, which would inflate the connection count the reuse test bounds.
    svr.set_keep_alive_max_count(100000);
    svr.set_tcp_nodelay(true);
    // Binding before listening makes the port known before any test builds a URL.
    port = svr.bind_to_any_port("127.0.0.1");
    fakes::widen_listen_backlog(port);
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
  // Records the client-side port of each request; each distinct port is one TCP connection from
  // the client.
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
  // mu guards peers because handlers run on pool threads concurrently.
  std::mutex mu;
  std::set<int> peers;
};

// A loopback port with nothing listening on it.
int unused_port() {
  // Binding to port zero lets the kernel pick a free port; the socket never listens and is closed
  // at once, so a connect there is refused.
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

// Each test gets a fresh server and client; the optional lets SetUp fill the client only once
// create() succeeds.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = HttpClient::create();
    // A failed assertion in SetUp skips the test body, so no test calls send on an empty optional.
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
  // Lookup ignores header-name case, and the value arrives without the spaces the server put
  // around it.
  EXPECT_EQ(r->headers.get("x-mixed-case"), "v1");
  EXPECT_EQ(r->effective_url, server.url("/echo"));
  EXPECT_EQ(seen_body, R"({"a":"x"})");
  // The client supplies its own User-Agent when the request sets none.
  EXPECT_EQ(seen_agent, "Brimvale/0.1.0");
  EXPECT_EQ(seen_type, "application/json");
  // get_header_value returns an empty string when the header is absent, so this shows no Expect
  // header reached the server.
  EXPECT_EQ(seen_expect, "");
}

TEST_F(HttpClientTest, ErrorStatusIsAReplyNotAFailure) {
  server.svr.Get("/boom", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("oops", "text/plain");
  });
  // Designated initializers leave method at its default, which this GET route shows is GET.
  auto r = client->send(HttpRequest{.url = server.url("/boom")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "oops");
}

TEST_F(HttpClientTest, HeaderHoldingALineBreakOrControlIsNotSent) {
  std::atomic<int> seen{0};
  server.svr.Get("/h", [&](const httplib::Request&, httplib::Response& res) {
    ++seen;
    res.set_content("ok", "text/plain");
  });
  // Each pair carries a CR, LF, NUL or DEL byte in the value, or a line break in the name; the NUL
  // value's length 5 counts tok, the NUL and x.
  const std::pair<std::string, std::string> bad[] = {
      {"X-KM-Brim", "tok\r\nX-Injected: 1"},
      {"X-KM-Brim", "tok\nX-Injected: 1"},
      {"X-KM-Brim", std::string("tok\0x", 5)},
      {"X-KM-Brim", "tok\x7f"},
      {"X-Bad\r\nName", "v"},
  };
  for (const auto& [name, value] : bad) {
    HttpRequest req{.url = server.url("/h")};
    req.headers.add(name, value);
    auto r = client->send(req);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, HttpErrorKind::send);
    // The failure text never repeats the value (it may be a secret).
    EXPECT_EQ(r.error().text.find("tok"), std::string::npos);
  }
  // Zero hits show every refusal happened in the client before any byte reached the server.
  EXPECT_EQ(seen.load(), 0);
  // A tab inside a value is fine.
  HttpRequest ok{.url = server.url("/h")};
  ok.headers.add("X-Note", "a\tb");
  ASSERT_TRUE(client->send(ok));
}

TEST_F(HttpClientTest, NoListenerIsASendFailure) {
  const int dead_port = unused_port();
  auto r = client->send(HttpRequest{.url = fmt::format("http://127.0.0.1:{}/", dead_port)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::send);
  EXPECT_FALSE(r.error().text.empty());
}


TEST_F(HttpClientTest, StreamsAFileRangeUpAndTheReplyIntoASink) {
  std::string got_body, got_length;
  server.svr.Put("/up", [&](const httplib::Request& req, httplib::Response& res) {
    got_body = req.body;
    got_length = req.get_header_value("Content-Length");
    res.set_content(std::string(100000, 'r'), "application/octet-stream");
  });
  const std::string path = ::testing::TempDir() + "/http_body.bin";
  {
    std::ofstream f(path, std::ios::binary);
    f << "0123456789abcdef";
  }
  HttpRequest req;
  req.method = "PUT";
  req.url = server.url("/up");
  // BodyFile{path, 4, 8} sends 8 bytes from offset 4, so from 0123456789abcdef the server receives
  // 456789ab with Content-Length 8.
  req.body = BodyFile{path, 4, 8};
  auto sink = std::make_shared<ResponseSink>();
  int heads = 0, status_at_head = 0;
  std::string streamed;
  sink->on_head = [&](const HttpResponse& head) -> Result<void> {
    ++heads;
    status_at_head = head.status;
    return {};
  };
  sink->on_body = [&](std::string_view piece) -> Result<void> {
    streamed.append(piece);
    return {};
  };
  req.sink = sink;
  std::uint64_t last_down = 0, last_up = 0;
  // Progress reports running totals, so the last call holds the full 100000 bytes down and 8 up.
  req.on_progress = [&](const HttpProgress& p) {
    last_down = p.down_now;
    last_up = p.up_now;
  };
  auto r = client->send(req);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(got_body, "456789ab");
  EXPECT_EQ(got_length, "8");
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(status_at_head, 200);
  EXPECT_EQ(streamed, std::string(100000, 'r'));
  // With a sink set, the body goes only to on_body and the returned response body stays empty.
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(last_down, 100000u);
  EXPECT_EQ(last_up, 8u);
  std::remove(path.c_str());
}

TEST_F(HttpClientTest, SourceAndSinkErrorsAreLocalFailures) {
  server.svr.Post("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("body", "text/plain");
  });
  HttpRequest up;
  up.method = "POST";
  up.url = server.url("/x");
  // The source declares 10 bytes and its reader fails on the first call; the reader's own text
  // comes back unchanged, with kind local rather than send.
  up.body = BodySource{10, [](char*, std::size_t) -> Result<std::size_t> { return fail("disk gone"); }};
  auto a = client->send(up);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, HttpErrorKind::local);
  EXPECT_EQ(http_error_text(a.error()), "disk gone");

  HttpRequest down;
  down.method = "POST";
  down.url = server.url("/x");
  auto sink = std::make_shared<ResponseSink>();
  sink->on_body = [](std::string_view) -> Result<void> { return fail("disk full"); };
  down.sink = sink;
  auto b = client->send(down);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, HttpErrorKind::local);
  EXPECT_EQ(http_error_text(b.error()), "disk full");

  HttpRequest missing;
  missing.method = "PUT";
  missing.url = server.url("/x");
  // An unreadable body file is a local failure too.
  missing.body = BodyFile{"/nonexistent/brimvale-body", 0, 1};
  auto c = client->send(missing);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, HttpErrorKind::local);
}

TEST_F(HttpClientTest, BodyThatBreaksOffIsABodyFailureWithTheHead) {
  server.svr.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.status = 206;
    res.set_header("X-Part", "1");
    // Declaring 1000 bytes, writing 4 and returning false makes httplib end the reply mid-body;
    // the error must still carry the 206 status and headers already read.
    res.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("half", 4);
      return false;
    });
  });
  auto r = client->send(HttpRequest{.url = server.url("/cut")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::body);
  EXPECT_EQ(r.error().status, 206);
  EXPECT_EQ(r.error().headers.get("x-part"), "1");
}

TEST_F(HttpClientTest, TimeoutBeforeTheHeadIsASendFailure) {
  server.svr.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("late", "text/plain");
  });
  // The 200 ms limit runs out well before the 1500 ms handler answers, and with no head received
  // the kind is send.
  auto r = client->send(HttpRequest{.url = server.url("/slow"), .timeout = 200ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::send);
}

TEST_F(HttpClientTest, AStallLimitEndsOnlyATransferThatStopsMoving) {
  // A body that keeps moving may take longer than the limit; one that stops
  // fails as a body failure once nothing has moved for the limit.
  // The trickle's pauses are a tenth of its limit, so a loaded machine that
  // runs the server thread late still keeps it moving.
  server.svr.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
    // 48 bytes in 4-byte writes is 12 calls with 11 pauses of 300 ms, about 3.3 s in all, longer
    // than the 3 s stall limit, yet it succeeds because bytes keep arriving.
    res.set_content_provider(48, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) std::this_thread::sleep_for(300ms);
      sink.write("abcd", 4);
      return true;
    });
  });
  // Held by shared_ptr so the copies captured by the handler and the provider stay valid however
  // long httplib keeps them.
  auto done = std::make_shared<std::atomic<bool>>(false);
  server.svr.Get("/stall", [done](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(20, "text/plain", [done](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("a", 1);
        return true;
      }
      // After one byte the provider waits in 50 ms steps, up to 10 s, unless done is set, so the
      // server thread is freed soon after the client gives up.
      for (int i = 0; i < 200 && !*done; ++i) std::this_thread::sleep_for(50ms);
      return false;
    });
  });
  auto ok = client->send(HttpRequest{.url = server.url("/trickle"), .stall_timeout = 3s});
  ASSERT_TRUE(ok) << (ok ? "" : ok.error().text);
  EXPECT_EQ(ok->body, "abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd");

  const auto t0 = std::chrono::steady_clock::now();
  auto cut = client->send(HttpRequest{.url = server.url("/stall"), .stall_timeout = 1s});
  *done = true;
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, HttpErrorKind::body);
  // libcurl judges the speed over its last few seconds, so the stall shows
  // some seconds after the limit; the server would hold the body 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
}

TEST_F(HttpClientTest, CancelEndsAWaitingTransferAtOnce) {
  std::atomic<bool> arrived{false};
  server.svr.Get("/hang", [&arrived](const httplib::Request&, httplib::Response& res) {
    arrived = true;
    // The 3 s sleep outlasts the 2 s bound checked below, so only cancellation can end send in
    // time.
    std::this_thread::sleep_for(3s);
    res.set_content("late", "text/plain");
  });
  CancelToken cancel;
  std::thread t([&] {
    // Cancel once the request is at the server, waiting for its reply.
    EXPECT_TRUE(test::wait_for([&] { return arrived.load(); }));
    cancel.cancel();
  });
  const auto t0 = std::chrono::steady_clock::now();
  // The token is checked by send while it waits, which lets another thread end the transfer.
  auto r = client->send(HttpRequest{.url = server.url("/hang")}, cancel);
  const auto took = std::chrono::steady_clock::now() - t0;
  t.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::cancelled);
  EXPECT_LT(took, 2s);  // the reply would take 3 s
  // An already cancelled token sends nothing.
  auto again = client->send(HttpRequest{.url = server.url("/hang")}, cancel);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, HttpErrorKind::cancelled);
}

TEST_F(HttpClientTest, RedirectsFollowUpToTenOrAreHandedBack) {
  // /hop/n redirects to /hop/n-1 until /hop/0 answers, so /hop/10 takes exactly ten redirects and
  // /hop/11 takes eleven.
  server.svr.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("arrived", "text/plain");
    } else {
      res.set_redirect(fmt::format("/hop/{}", n - 1), 302);
    }
  });
  server.svr.Get("/ftp", [](const httplib::Request&, httplib::Response& res) {
    // A redirect to a scheme other than HTTP must be refused, not followed.
    res.set_redirect("ftp://127.0.0.1/file", 302);
  });
  auto ten = client->send(HttpRequest{.url = server.url("/hop/10")});
  ASSERT_TRUE(ten) << ten.error().text;
  EXPECT_EQ(ten->body, "arrived");
  EXPECT_EQ(ten->effective_url, server.url("/hop/0"));

  auto eleven = client->send(HttpRequest{.url = server.url("/hop/11")});
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, HttpErrorKind::send);

  auto ftp = client->send(HttpRequest{.url = server.url("/ftp")});
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().kind, HttpErrorKind::send);

  // With following off, the 302 is an ordinary reply, and redirect_url holds the absolute target
  // resolved from the relative /hop/2.
  auto held = client->send(HttpRequest{.url = server.url("/hop/3"), .follow_redirects = false});
  ASSERT_TRUE(held);
  EXPECT_EQ(held->status, 302);
  EXPECT_EQ(held->redirect_url, server.url("/hop/2"));
}

TEST_F(HttpClientTest, RepliesOverTheCapFailAsBodyFailures) {
  server.svr.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(5000, 'b'), "text/plain");
  });
  // A 4096-byte cap is below the 5000-byte reply, so the read stops partway and fails as body, not
  // send.
  auto r = client->send(HttpRequest{.url = server.url("/big"), .max_body = 4096});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::body);
}

TEST_F(HttpClientTest, ThreadsReuseConnections) {
  server.svr.Post("/n", [&](const httplib::Request& req, httplib::Response& res) {
    server.note(req);
    res.set_content("{}", "application/json");
  });
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // 8 threads each send 25 requests, 200 in all, through one shared client.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        HttpRequest req;
        req.method = "POST";
        req.url = server.url("/n");
        req.body = BodyBytes{"{}"};
        auto r = client->send(req);
        if (r && r->status == 200) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 200);
  // Each distinct client port is one connection, so more than 8 would mean connections were opened
  // again instead of being kept and reused.
  EXPECT_LE(server.connections(), 8u);
  // Once every thread has finished, the handles the client keeps idle between sends should number
  // no more than one per thread.
  EXPECT_LE(client->idle_handles(), 8u);
}

}  // namespace
}  // namespace brimvale
