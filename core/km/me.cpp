/*
 * Reads and writes Me through its JSON record; fetch_me is one session call followed by
 * me_from_json.
 */
#include "core/km/me.hpp"

namespace brimvale {

Result<Me> me_from_json(const json::Value& reply) {
  Me me;
  // A reply of the wrong shape returns the reader's error, and the partly filled value is dropped.
  if (auto st = json::Codec<Me>::read(reply, me); !st) return Unexpected(st.error());
  return me;
}

Result<Me> fetch_me(AccountClient& account, const CancelToken& cancel) {
  auto reply = account.api_call("brim_me", nlohmann::json::object(), true, cancel);
  if (!reply) return Unexpected(reply.error());
  return me_from_json(*reply);
}

nlohmann::ordered_json me_to_json(const Me& me) { return json::Codec<Me>::write(me); }

}  // namespace brimvale
