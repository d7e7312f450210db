#include "core/km/session.hpp"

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
    if (auto secret = (*entry)->read(); secret && !secret->empty()) token = std::move(*secret);
  }
  account.set_session(std::move(token));
}

void remember_session(AccountClient& account, SecretStore& store, std::string token) {
  account.set_session(token);
  if (auto entry = credential_entry(store)) (void)(*entry)->write(token);
}

}  // namespace brimvale
