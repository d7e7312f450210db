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

// Start-up: the stored token (when it reads and is not empty) becomes the
// session; in every other case the user starts signed out. Calls `set_session`
// exactly once; deletes nothing.
void restore_session(AccountClient& account, SecretStore& store);

// After a sign-in: the token becomes the session, then is written to the store
// (a store failure leaves the user signed in for this run only).
void remember_session(AccountClient& account, SecretStore& store, std::string token);

}  // namespace brimvale
