#include "core/google/request.hpp"

#include <algorithm>

#include "core/google/error_text.hpp"
#include "platform/json/write.hpp"

namespace brimvale {

namespace {

constexpr int kMaxAttempts = 6;
constexpr std::chrono::seconds kFirstWait{1};
constexpr std::chrono::seconds kMaxWait{32};

HttpRequest to_http(const GoogleRequest& g, const std::string& token) {
  HttpRequest r;
  r.method = g.method;
  r.url = g.url;
  r.headers.add("Authorization", "Bearer " + token);
  for (const auto& [name, value] : g.headers.lines()) r.headers.add(name, value);
  if (g.json) {
    // Replace rather than fail on a text that is not valid UTF-8.
    r.headers.set("Content-Type", "application/json");
    r.body = BodyBytes{json::dump_compact(*g.json)};
  } else {
    r.body = g.body;
  }
  r.timeout = g.timeout;
  r.stall_timeout = g.stall_timeout;
  r.follow_redirects = g.follow_redirects;
  r.sink = g.sink;
  r.on_progress = g.on_progress;
  return r;
}

}  // namespace

Result<GoogleReply> send_with_retry(const GoogleClient& client,
                                    const std::function<GoogleRequest()>& build,
                                    const CancelToken& cancel) {
  const GoogleServices& s = *client.shared;
  int attempts = 0;
  Clock::Duration wait = kFirstWait;
  bool force = false;

  // Waits before the next attempt; false when cancelled meanwhile.
  auto back_off = [&] {
    const bool slept = s.clock->sleep_for(wait, cancel);
    wait = std::min<Clock::Duration>(wait * 2, kMaxWait);
    return slept;
  };

  while (true) {
    if (attempts == kMaxAttempts) return fail("Google không phản hồi, thử lại sau.");
    const int index = attempts++;
    if (cancel.cancelled()) return fail_cancelled();

    Result<std::string> token = s.token(client.k, force, cancel);
    if (!token) return fail(std::move(token.error()));

    const GoogleRequest request = build();
    HttpResult sent = s.http.send(to_http(request, *token), cancel);

    GoogleReply reply;
    std::optional<std::string> send_failure;
    if (sent) {
      reply.status = sent->status;
      reply.headers = std::move(sent->headers);
      reply.body = std::move(sent->body);
    } else {
      HttpError& e = sent.error();
      switch (e.kind) {
        case HttpErrorKind::cancelled:
          return fail_cancelled();
        case HttpErrorKind::local:
          // The caller's own body source or sink failed: retrying cannot help.
          return fail(e.local.value_or(Error(http_error_text(e))));
        case HttpErrorKind::body:
          if (is_2xx(e.status) && !request.sink) {
            send_failure = http_error_text(e);
          } else {
            reply.status = e.status;
            reply.headers = std::move(e.headers);
            reply.body_error = http_error_text(e);
          }
          break;
        case HttpErrorKind::send:
          send_failure = http_error_text(e);
          break;
      }
    }

    if (send_failure) {
      if (index >= kMaxAttempts - 1) return fail(fmt::format("Lỗi mạng: {}", *send_failure));
      if (!back_off()) return fail_cancelled();
      continue;
    }
    if (reply.status == 429 || reply.status >= 500) {
      if (index >= kMaxAttempts - 1) return reply;
      if (!back_off()) return fail_cancelled();
      continue;
    }
    if (reply.status == 401 && !force) {
      force = true;
      continue;
    }
    return reply;
  }
}

Result<GoogleReply> send_with_retry(const GoogleClient& client, const GoogleRequest& request,
                                    const CancelToken& cancel) {
  return send_with_retry(client, [&request] { return request; }, cancel);
}

Result<nlohmann::json> read_json_reply(const GoogleReply& reply) {
  if (is_2xx(reply.status)) {
    if (reply.body_error) return fail(fmt::format("Lỗi mạng: {}", *reply.body_error));
    nlohmann::json value = nlohmann::json::parse(utf8_lossy(reply.body), nullptr, false);
    if (value.is_discarded()) return nlohmann::json::object();
    return value;
  }
  const std::string body = reply.body_error ? std::string() : utf8_lossy(reply.body);
  return fail(google_reply_error(static_cast<std::uint16_t>(reply.status), body));
}

Result<nlohmann::json> send_for_json(const GoogleClient& client, const GoogleRequest& request,
                                     const CancelToken& cancel) {
  Result<GoogleReply> reply = send_with_retry(client, request, cancel);
  if (!reply) return fail(std::move(reply.error()));
  return read_json_reply(*reply);
}

Result<void> send_and_drop(const GoogleClient& client, const GoogleRequest& request, const CancelToken& cancel) {
  Result<nlohmann::json> value = send_for_json(client, request, cancel);
  if (!value) return fail(std::move(value.error()));
  return {};
}

}  // namespace brimvale
