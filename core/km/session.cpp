#include "core/km/session.hpp"

#include <fmt/format.h>

#include "platform/text.hpp"

namespace brimvale {

Result<std::unique_ptr<SecretEntry>> credential_entry(SecretStore& store) {
  return store.entry("vn.kelmora.brimvale", "kelmora");
}

void forget_session(SecretStore& store) {
  if (auto entry = credential_entry(store)) (void)(*entry)->remove();
}

void restore_session(AccountClient& account, SecretStore& store) {
  std::optional<std::string> token;
  if (auto entry = credential_entry(store)) {
    if (auto secret = (*entry)->read(); secret && !secret->empty() && !has_control_chars(*secret)) {
      token = std::move(*secret);
    }
  }
  account.set_session(std::move(token));
}

void remember_session(AccountClient& account, SecretStore& store, std::string token) {
  account.set_session(token);
  if (auto entry = credential_entry(store)) (void)(*entry)->write(token);
}

Result<std::optional<std::string>> poll_sign_in(AccountClient& account, const std::string& dc) {
  auto reply = account.api_exchange("brim_poll", nlohmann::json{{"dc", dc}}, false);
  if (!reply) return fail(std::move(reply.error()));
  if (!reply->from_server()) return fail(fmt::format("Máy chủ Kelmora báo lỗi {}", reply->left_status));
  const json::Value& v = reply->value;
  const json::Value* st = v.is_object() ? v.find("st") : nullptr;
  if (st && st->is_string() && st->text == "deny") return fail("Bạn đã bấm Từ chối trên trang web.");
  const json::Value* tok = v.is_object() ? v.find("tok") : nullptr;
  if (!(st && st->is_string() && st->text == "ok" && tok && tok->is_string())) {
    return std::optional<std::string>();
  }
  if (has_control_chars(tok->text)) return fail("Máy chủ Kelmora trả về phiên đăng nhập không hợp lệ.");
  return std::optional<std::string>(tok->text);
}

}  // namespace brimvale
