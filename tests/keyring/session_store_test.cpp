// The session's entry in the real Secret Service (one entry for the whole
// machine, so these tests hold the secret-service lock).
#include <gtest/gtest.h>

#include "tests/support/requires.hpp"

#include <cstdlib>

#include "core/km/session.hpp"

namespace brimvale {
namespace {

AccountClient make_account() {
  return AccountClient("http://127.0.0.1:1", std::move(*HttpClient::create()));
}

bool have_session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

// This test works on the one machine-wide entry, so it first clears any session left by an earlier
// run.
TEST(SessionStoreLibsecret, RoundTripThroughTheSecretService) {
  BRIMVALE_REQUIRE_ENV(have_session_bus(), "no D-Bus session (run through scripts/run-tests.sh)");
  auto store = system_secret_store();
  forget_session(*store);
  auto entry = credential_entry(*store);
  ASSERT_TRUE(entry) << entry.error().chain_text();
  // The token holds non-ASCII bytes, so the round trip covers more than plain ASCII text.
  const std::string token = "tok-\xc3\xa9-round-trip";
  auto w = (*entry)->write(token);
  ASSERT_TRUE(w) << w.error().chain_text();

  auto account = make_account();
  restore_session(account, *store);
  EXPECT_EQ(account.session(), token);

  // A second write replaces the stored value rather than adding another one beside it.
  ASSERT_TRUE((*credential_entry(*store))->write("tok-replaced"));
  EXPECT_EQ((*credential_entry(*store))->read(), "tok-replaced");

  forget_session(*store);
  // Once the session is forgotten, read yields no value and remove gives no success either.
  EXPECT_FALSE((*credential_entry(*store))->read());
  EXPECT_FALSE((*credential_entry(*store))->remove());
  // restore_session on an empty entry clears the session this account already held from the
  // earlier restore.
  restore_session(account, *store);
  EXPECT_FALSE(account.session());
}

}  // namespace
}  // namespace brimvale
