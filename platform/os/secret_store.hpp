// SecretStore: the system's store of secrets, one entry per (service, user).
//
// The program keeps exactly one secret in it (its session token). The system
// store is the Secret Service over the D-Bus session bus (libsecret; on a
// desktop, GNOME Keyring or KWallet). There is deliberately no fallback to a
// file: when no Secret Service can be reached every call fails and the caller
// keeps the secret in memory only. `MemorySecretStore` stands in for tests.
//
// Every operation is a short blocking call made on the calling thread (a locked
// keyring may show the desktop's unlock prompt). Stores are thread-safe; an
// entry handle is used by one thread at a time. Secrets never appear in error
// texts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

// A handle on one entry. The entry need not exist yet.
class SecretEntry {
 public:
  virtual ~SecretEntry() = default;
  // The stored secret; fails when there is no entry or the store refuses.
  virtual Result<std::string> read() = 0;
  // Creates the entry or replaces its secret.
  virtual Result<void> write(std::string_view secret) = 0;
  // Deletes the entry; fails when there is none or the store refuses.
  virtual Result<void> remove() = 0;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // A handle on the entry of (service, user); fails when the store cannot be
  // used at all (no session bus).
  virtual Result<std::unique_ptr<SecretEntry>> entry(std::string service, std::string user) = 0;
};

// The Secret Service of the user's D-Bus session.
std::shared_ptr<SecretStore> system_secret_store();

// An in-memory store with switches for the failures a real store can have.
class MemorySecretStore final : public SecretStore {
 public:
  Result<std::unique_ptr<SecretEntry>> entry(std::string service, std::string user) override;

  struct Faults {
    bool unavailable = false;  // entry() fails
    bool read_fails = false;
    bool write_fails = false;
    bool remove_fails = false;
  };
  void set_faults(Faults f);
  // The secret stored for (service, user), if any.
  std::optional<std::string> get(std::string_view service, std::string_view user) const;
  void put(std::string service, std::string user, std::string secret);

 private:
  class Entry;
  mutable Mutex mu_;
  Faults faults_ GUARDED_BY(mu_);
  // ((service, account), secret).
  using Items = std::vector<std::pair<std::pair<std::string, std::string>, std::string>>;
  Items items_ GUARDED_BY(mu_);
};

}  // namespace brimvale
