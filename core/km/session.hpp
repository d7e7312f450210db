// The stored sign-in: the session token's entry in the system's secret store.
//
// The token lives in memory in AccountClient and, so that the next start is
// signed in, in one secret-store entry (service "vn.kelmora.brimvale", user
// "kelmora"). Every store failure is dropped by the callers: with no store the
// user is signed in for this run only. Short blocking calls; any thread.
#pragma once

#include <memory>
#include <string>

#include "core/km/account_client.hpp"
#include "platform/os/secret_store.hpp"

namespace brimvale {

// The program's entry in `store`, built afresh on every use.
Result<std::unique_ptr<SecretEntry>> credential_entry(SecretStore& store);

// Deletes the stored entry; every failure is ignored. The in-memory session is
// left alone.
void forget_session(SecretStore& store);

// Start-up: the stored token (when it reads, is not empty and holds no control
// character, see `poll_sign_in`) becomes the session; in every other case the
// user starts signed out. Calls `set_session`
// exactly once; deletes nothing.
void restore_session(AccountClient& account, SecretStore& store);

// After a sign-in: the token becomes the session, then is written to the store
// (a store failure leaves the user signed in for this run only).
void remember_session(AccountClient& account, SecretStore& store, std::string token);

// One poll of a device-code sign-in ("brim_poll" with `dc`): the session token
// once the user has confirmed, nothing while the sign-in waits. Fails with
// "Bạn đã bấm Từ chối trên trang web." on a refusal, with the call's own text,
// with "Máy chủ Kelmora báo lỗi {}" (the redirect's status) when another
// origin wrote the reply, and with "Máy chủ Kelmora trả về phiên đăng nhập
// không hợp lệ." for a token holding a control character: it is sent in a
// header line, where a line break would start a header of the sender's choosing.
Result<std::optional<std::string>> poll_sign_in(AccountClient& account, const std::string& dc);

}  // namespace brimvale
