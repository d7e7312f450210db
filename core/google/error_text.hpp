// What a failed Google reply means to the user, and whether it is final.
//
// `google_error_text` turns a status and a reply body into the one Vietnamese
// message the task log and the page show; `google_reply_error` adds the kind:
// Fatal for the statuses that retrying cannot cure, plain for everything else
// (a rate limit hidden behind 403 included), so per-item retry loops know when
// to stop. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/text.hpp"

namespace brimvale {

// The message for a failed reply with `status` and `body` (UTF-8 text).
std::string google_error_text(std::uint16_t status, std::string_view body);

// True when a reply with this status and raw body will fail the same way on
// every retry (bad request, forbidden, not found, conflict, length required,
// too large), unless the body names a rate limit.
bool google_status_is_final(std::uint16_t status, std::string_view body);

// The error of a failed reply: google_error_text, Fatal when final.
Error google_reply_error(std::uint16_t status, std::string_view body);

}  // namespace brimvale
