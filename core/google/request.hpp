// The request routine every Drive and Photos call goes through, and the
// reading of its final reply.
//
// `send_with_retry` asks the token broker for an access token before every
// attempt, sends with bearer authorisation, and tries again (at most six
// attempts in all):
//   - after a send failure, a 429 or a status of 500 or more, once the clock
//     has waited 1, 2, 4, 8, then 16 s (the waits are shared by all three);
//   - at once after the first 401, with a freshly fetched token, and with a
//     fresh token on every later attempt of that call.
// A token failure ends the call at once with that error (AuthLost stays
// AuthLost); the routine itself never makes a Fatal. A 2xx reply whose body
// breaks off while it is read counts as a send failure: a cut listing page
// must never read as a shorter, complete one.
//
// The call runs on the caller's thread; cancelling `cancel` stops it wherever
// it waits (the transfer or a wait between attempts) with "Đã huỷ".
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/google/client.hpp"
#include "platform/error.hpp"
#include "platform/net/http_client.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

// One attempt's request, as a call builds it.
struct GoogleRequest {
  std::string method = "GET";
  std::string url;
  // A JSON body, written compact (keys sorted) with "Content-Type:
  // application/json". When set, `body` is ignored.
  std::optional<nlohmann::json> json;
  // Headers besides Authorization, and a byte body.
  HttpHeaders headers;
  HttpBody body;
  // Limit on the whole exchange of one attempt; zero = none.
  std::chrono::milliseconds timeout{0};
  // Limit on a stall of one attempt (no byte moving); zero = none.
  std::chrono::milliseconds stall_timeout{0};
  bool follow_redirects = true;
  // Streams a reply body elsewhere (downloads); null keeps it in the reply.
  std::shared_ptr<ResponseSink> sink;
  std::function<void(const HttpProgress&)> on_progress;
};

// The final reply of a call.
struct GoogleReply {
  int status = 0;
  HttpHeaders headers;
  // The body, unless the request's sink took it.
  std::string body;
  // Set when the body broke off after the head: always for a streamed
  // (sink) reply, otherwise only for a reply that is not 2xx (whose body then
  // counts as empty). Holds the HTTP client's description.
  std::optional<std::string> body_error;
};

// Runs `build` afresh for every attempt (so a JSON body is serialised again
// each time) and returns the final reply, or the error that ended the call.
Result<GoogleReply> send_with_retry(const GoogleClient& client,
                                    const std::function<GoogleRequest()>& build,
                                    const CancelToken& cancel);
// The same with one request copied for every attempt.
Result<GoogleReply> send_with_retry(const GoogleClient& client, const GoogleRequest& request,
                                    const CancelToken& cancel);

// The JSON value of a final reply. A 2xx with an empty or non-JSON body gives
// {}; a 2xx whose body broke off gives the plain error "Lỗi mạng: {}". Any
// other status gives google_reply_error: Fatal for 400, 403, 404, 409, 411 and
// 413 unless the body names a rate limit, plain otherwise.
Result<nlohmann::json> read_json_reply(const GoogleReply& reply);

// send_with_retry, then read_json_reply: the JSON value of a call whose reply
// is read whole, or the first error.
Result<nlohmann::json> send_for_json(const GoogleClient& client, const GoogleRequest& request,
                                     const CancelToken& cancel);

// send_for_json for a call whose reply says nothing the caller needs: done on
// a 2xx, else the same error.
Result<void> send_and_drop(const GoogleClient& client, const GoogleRequest& request, const CancelToken& cancel);

}  // namespace brimvale
