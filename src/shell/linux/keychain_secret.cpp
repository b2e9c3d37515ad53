#include "shell/linux/keychain_secret.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace tavrin::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {"net.tavrin.desktop.GenericPassword",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       }};
  return &kSchema;
}

class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() {
    if (error_ != nullptr) g_error_free(error_);
  }
  GError** out() { return &error_; }
  const GError* get() const { return error_; }

 private:
  GError* error_ = nullptr;
};

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The cancellable of one call, cancelled once its wait has passed, so that a prompt nobody
// answers or a service that never replies ends the call; none: the call waits as long as it
// takes.
class Deadline {
 public:
  explicit Deadline(std::optional<std::chrono::milliseconds> wait) {
    if (!wait) return;
    cancellable_ = g_cancellable_new();
    try {
      timer_ = std::thread([this, limit = *wait] {
        std::unique_lock lock(mutex_);
        if (ended_.wait_for(lock, limit, [this] { return done_; })) return;
        passed_ = true;
        lock.unlock();
        g_cancellable_cancel(cancellable_);
      });
    } catch (const std::system_error&) {
      // No timer: the wait runs out at once, and the call is not made.
      passed_ = true;
      g_cancellable_cancel(cancellable_);
    }
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    if (timer_.joinable()) timer_.join();
    if (cancellable_ != nullptr) g_object_unref(cancellable_);
  }

  GCancellable* cancellable() const { return cancellable_; }
  bool passed() const {
    const std::lock_guard lock(mutex_);
    return passed_;
  }

 private:
  GCancellable* cancellable_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  bool passed_ = false;
  std::thread timer_;
};

// A libsecret failure as a keychain status.
int status_of(const GError* error, const Deadline& deadline) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return deadline.passed() ? Keychain::kNoAnswer : Keychain::kUserCanceled;
  if (error->domain == SECRET_ERROR) {
    switch (error->code) {
      case SECRET_ERROR_IS_LOCKED:
        return Keychain::kInteractionNotAllowed;
      case SECRET_ERROR_ALREADY_EXISTS:
        return Keychain::kDuplicateItem;
      case SECRET_ERROR_NO_SUCH_OBJECT:
        return Keychain::kNotAvailable;  // the default collection is missing
      default:
        return Keychain::kIoError;
    }
  }
  // No session bus, no secret service on it, or a refused call.
  if (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR) return Keychain::kNotAvailable;
  return Keychain::kIoError;
}

struct Lookup {
  int status = Keychain::kSuccess;
  ValuePtr value;  // null when no item matched
};

struct ListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

// Whether an item matches, locked or not; asks for no unlocking. A locked keyring matches only
// the hashed attributes it keeps, which leave out the schema's name.
bool has_item(const std::string& service, const std::string& account, const Deadline& deadline) {
  static const SecretSchema kAnyName = [] {
    SecretSchema any = *schema();
    any.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    return any;
  }();
  ErrorSlot error;
  const std::unique_ptr<GList, ListFree> found(
      secret_password_search_sync(&kAnyName, SECRET_SEARCH_ALL, deadline.cancellable(), error.out(),
                                  "service", service.c_str(), "account", account.c_str(), nullptr));
  return error.get() == nullptr && found != nullptr;
}

Lookup lookup(const std::string& service, const std::string& account, const Deadline& deadline) {
  ErrorSlot error;
  ValuePtr value(secret_password_lookup_binary_sync(schema(), deadline.cancellable(), error.out(),
                                                    "service", service.c_str(), "account",
                                                    account.c_str(), nullptr));
  if (error.get() != nullptr) return {status_of(error.get(), deadline), nullptr};
  if (deadline.passed()) return {Keychain::kNoAnswer, nullptr};
  // A dismissed unlock prompt gives no value and no error, as if there were no item: the item
  // that stayed locked is there all the same.
  if (!value && has_item(service, account, deadline))
    return {Keychain::kInteractionNotAllowed, nullptr};
  if (deadline.passed()) return {Keychain::kNoAnswer, nullptr};
  return {Keychain::kSuccess, std::move(value)};
}

int store(const std::string& service, const std::string& account, std::string_view data,
          const Deadline& deadline) {
  ValuePtr value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
  ErrorSlot error;
  const gboolean stored = secret_password_store_binary_sync(
      schema(), SECRET_COLLECTION_DEFAULT, service.c_str(), value.get(), deadline.cancellable(),
      error.out(), "service", service.c_str(), "account", account.c_str(), nullptr);
  if (error.get() != nullptr) return status_of(error.get(), deadline);
  return stored ? Keychain::kSuccess : Keychain::kIoError;
}

using Wait = std::optional<std::chrono::milliseconds>;

int copy_item(const Wait& wait, std::string_view service, std::string_view account,
              std::string& data) {
  data.clear();
  const Deadline deadline(wait);
  const Lookup found = lookup(std::string(service), std::string(account), deadline);
  if (found.status != Keychain::kSuccess) return found.status;
  if (!found.value) return Keychain::kItemNotFound;
  gsize length = 0;
  const gchar* bytes = secret_value_get(found.value.get(), &length);
  data.assign(bytes, length);
  return Keychain::kSuccess;
}

// An add (the item must be missing) or an update (it must be there).
int write_item(const Wait& wait, bool adding, std::string_view service, std::string_view account,
               std::string_view data) {
  const std::string s(service), a(account);
  const Deadline deadline(wait);
  const Lookup found = lookup(s, a, deadline);
  if (found.status != Keychain::kSuccess) return found.status;
  if (adding && found.value) return Keychain::kDuplicateItem;
  if (!adding && !found.value) return Keychain::kItemNotFound;
  return store(s, a, data, deadline);
}

}  // namespace

int SecretServiceKeychain::copy_matching(std::string_view service, std::string_view account,
                                         std::string& data) {
  return copy_item(std::nullopt, service, account, data);
}

int SecretServiceKeychain::add(std::string_view service, std::string_view account,
                               std::string_view data) {
  return write_item(std::nullopt, true, service, account, data);
}

int SecretServiceKeychain::update(std::string_view service, std::string_view account,
                                  std::string_view data) {
  return write_item(std::nullopt, false, service, account, data);
}

int SecretServiceKeychain::remove(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  const Deadline deadline(std::nullopt);
  ErrorSlot error;
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, error.out(), "service",
                                                      s.c_str(), "account", a.c_str(), nullptr);
  if (error.get() != nullptr) return status_of(error.get(), deadline);
  return removed ? kSuccess : kItemNotFound;
}

int SecretServiceKeychain::copy_matching_within(std::chrono::milliseconds wait,
                                                std::string_view service, std::string_view account,
                                                std::string& data) {
  return copy_item(wait, service, account, data);
}

int SecretServiceKeychain::add_within(std::chrono::milliseconds wait, std::string_view service,
                                      std::string_view account, std::string_view data) {
  return write_item(wait, true, service, account, data);
}

int SecretServiceKeychain::update_within(std::chrono::milliseconds wait, std::string_view service,
                                         std::string_view account, std::string_view data) {
  return write_item(wait, false, service, account, data);
}

}  // namespace tavrin::platform
