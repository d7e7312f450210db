// Me and Account: the signed-in user as the account server describes him.
//
// Nothing of it is kept: `fetch_me` asks the server each time and the page
// keeps what it receives. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/km/account_client.hpp"
#include "platform/json/record.hpp"

namespace brimvale {

// One Google account connected to the user's web account. The flags are
// numbers (non-zero = set), as the server sends them and the page reads them.
struct Account {
  std::string k;         // account key: how every command names the account
  std::string em;        // its e-mail
  std::uint8_t dr = 0;   // Drive access granted
  std::uint8_t ph = 0;   // Photos access granted
  std::uint8_t off = 0;  // switched off
  std::string err;       // a problem with the account, as the server words it
  std::uint8_t lim = 0;  // Drive access limited to the maker's own folders
  std::uint8_t lnk = 0;  // the account the user signs in to the web account with
};

struct Me {
  std::string name;
  std::string email;
  std::uint8_t g = 0;     // handed to the page unchanged
  std::vector<Account> acc;
  std::uint32_t mx = 0;   // handed to the page unchanged
  std::string web;        // the web edition's address
};

inline auto json_record(json::Tag<Account>) {
  using A = Account;
  return json::record<A>("Account", json::required("k", &A::k), json::required("em", &A::em),
                         json::defaulted("dr", &A::dr), json::defaulted("ph", &A::ph),
                         json::defaulted("off", &A::off), json::defaulted("err", &A::err),
                         json::defaulted("lim", &A::lim), json::defaulted("lnk", &A::lnk));
}

inline auto json_record(json::Tag<Me>) {
  return json::record<Me>("Me", json::required("name", &Me::name), json::required("email", &Me::email),
                          json::defaulted("g", &Me::g), json::defaulted("acc", &Me::acc),
                          json::defaulted("mx", &Me::mx), json::defaulted("web", &Me::web));
}

// Reads a reply of "brim_me".
Result<Me> me_from_json(const json::Value& reply);

// Asks the server for the signed-in user ("brim_me", session required).
// Errors of the call pass through unchanged; a reply not shaped like Me fails
// with the reader's message.
Result<Me> fetch_me(AccountClient& account, const CancelToken& cancel = CancelToken());

// The page form: every key present, in declared order.
nlohmann::ordered_json me_to_json(const Me& me);

}  // namespace brimvale
