/*
 * Gives the secret store two forms. The libsecret form makes one synchronous lookup, store or
 * clear per entry call, keyed by the "service" and "username" attributes of one schema. The memory
 * form keeps a mutex-guarded list that its entries reach through a reference to their store.
 * LibsecretStore::entry first checks that a session bus can be reached. Its handle keeps only the
 * two strings, so each read, write and remove asks the service anew. A MemorySecretStore must
 * outlive the entries it hands out.
 */
#include "platform/os/secret_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <algorithm>
#include "platform/mutex.hpp"

namespace brimvale {

namespace {

// Built once, on the first call, and passed to every lookup, store and clear, so all three match
// the same items; the attribute list ends with a null name.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "vn.kelmora.brimvale.Session",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of a GError and gives its text (libsecret's texts never
// carry the secret itself).
std::string take_error(GError* err, const char* fallback) {
  // A null error gives the fallback text; otherwise the error is freed here, so callers must not
  // free it again.
  if (!err) return fallback;
  std::string text = err->message ? err->message : fallback;
  g_error_free(err);
  return text;
}

class LibsecretEntry final : public SecretEntry {
 public:
  LibsecretEntry(std::string service, std::string user)
      : service_(std::move(service)), user_(std::move(user)) {}

  Result<std::string> read() override {
    GError* err = nullptr;
    // A null result with no error means no item matched; a found secret is a new copy, freed below
    // once it has been copied into `out`.
    gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "service", service_.c_str(),
                                            "username", user_.c_str(), nullptr);
    // The error is checked before the null password, since a failed lookup also answers null.
    if (err) return fail(Error::with_cause_text("secret store", take_error(err, "lookup failed")));
    if (!pw) return fail("no stored secret");
    std::string out(pw);
    secret_password_free(pw);
    return out;
  }

  Result<void> write(std::string_view secret) override {
    GError* err = nullptr;
    const std::string s(secret);
    // An item already stored under the same attributes is replaced, which gives `write` its
    // create-or-replace meaning.
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                             "Brimvale session", s.c_str(), nullptr, &err,
                                             "service", service_.c_str(), "username",
                                             user_.c_str(), nullptr);
    // Either a false result or a set error counts as failure; with no error, the fallback text
    // "store failed" is used.
    if (!ok || err) {
      return fail(Error::with_cause_text("secret store", take_error(err, "store failed")));
    }
    return {};
  }

  Result<void> remove() override {
    GError* err = nullptr;
    // False with no error means no item matched, reported like a read of a missing entry.
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &err, "service",
                                                  service_.c_str(), "username", user_.c_str(),
                                                  nullptr);
    if (err) return fail(Error::with_cause_text("secret store", take_error(err, "clear failed")));
    if (!removed) return fail("no stored secret");
    return {};
  }

 private:
  std::string service_;
  std::string user_;
};

class LibsecretStore final : public SecretStore {
 public:
  Result<std::unique_ptr<SecretEntry>> entry(std::string service, std::string user) override {
    // Without a session bus no Secret Service can answer; say so up front.
    GError* err = nullptr;
    // The connection is only a probe: g_autoptr releases it on return and the entry never uses it.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
      return fail(Error::with_cause_text("secret store", take_error(err, "no session bus")));
    }
    g_clear_error(&err);
    return std::unique_ptr<SecretEntry>(
        std::make_unique<LibsecretEntry>(std::move(service), std::move(user)));
  }
};

}  // namespace

// The store keeps no state, so each call makes a fresh one.
std::shared_ptr<SecretStore> system_secret_store() { return std::make_shared<LibsecretStore>(); }

// ---- MemorySecretStore ---------------------------------------------------

class MemorySecretStore::Entry final : public SecretEntry {
 public:
  Entry(MemorySecretStore& store, std::string service, std::string user)
      : store_(store), key_(std::move(service), std::move(user)) {}

  Result<std::string> read() override {
    // Each entry method locks the store, checks its fault switch first and only then looks up its
    // key, so a switched-on fault wins over a missing entry.
    MutexLock lock(store_.mu_);
    if (store_.faults_.read_fails) return fail("secret store: read refused");
    auto it = find();
    if (it == store_.items_.end()) return fail("no stored secret");
    return it->second;
  }
  Result<void> write(std::string_view secret) override {
    MutexLock lock(store_.mu_);
    if (store_.faults_.write_fails) return fail("secret store: write refused");
    auto it = find();
    if (it == store_.items_.end()) {
      // Both `write` and `put` replace a found item before appending, so the list holds at most
      // one item per (service, user).
      store_.items_.emplace_back(key_, std::string(secret));
    } else {
      it->second = std::string(secret);
    }
    return {};
  }
  Result<void> remove() override {
    MutexLock lock(store_.mu_);
    if (store_.faults_.remove_fails) return fail("secret store: delete refused");
    auto it = find();
    if (it == store_.items_.end()) return fail("no stored secret");
    store_.items_.erase(it);
    return {};
  }

 private:
  // A linear search over the list; the caller must hold the store's mutex.
  MemorySecretStore::Items::iterator find() REQUIRES(store_.mu_) {
    return std::find_if(store_.items_.begin(), store_.items_.end(),
                        [&](const auto& item) { return item.first == key_; });
  }
  MemorySecretStore& store_;
  std::pair<std::string, std::string> key_;
};

Result<std::unique_ptr<SecretEntry>> MemorySecretStore::entry(std::string service,
                                                              std::string user) {
  {
    MutexLock lock(mu_);
    // The lock covers only the fault check; a handle is made even for a key with no secret yet.
    if (faults_.unavailable) return fail("secret store: not available");
  }
  return std::unique_ptr<SecretEntry>(
      std::make_unique<Entry>(*this, std::move(service), std::move(user)));
}

void MemorySecretStore::set_faults(Faults f) {
  MutexLock lock(mu_);
  faults_ = f;
}

// `get` and `put` ignore the fault switches, so a test can seed and inspect the store while
// failures are switched on.
std::optional<std::string> MemorySecretStore::get(std::string_view service,
                                                  std::string_view user) const {
  MutexLock lock(mu_);
  for (const auto& [key, secret] : items_) {
    if (key.first == service && key.second == user) return secret;
  }
  return std::nullopt;
}

void MemorySecretStore::put(std::string service, std::string user, std::string secret) {
  MutexLock lock(mu_);
  std::pair<std::string, std::string> key(std::move(service), std::move(user));
  for (auto& item : items_) {
    if (item.first == key) {
      item.second = std::move(secret);
      return;
    }
  }
  items_.emplace_back(std::move(key), std::move(secret));
}

}  // namespace brimvale
