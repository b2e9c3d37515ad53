#include "shell/linux/keychain_secret.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "util/secret.h"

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

// The copy of a secret that a call's thread holds, zeroed when the call is done with it.
struct WipedText {
  explicit WipedText(std::string_view t) : text(t) {}
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { wipe(text); }
  std::string text;
};

// One call to the Secret Service. A call with a wait runs on a thread of its own and the caller
// waits for it at most that long: a prompt nobody completes, or a service that never replies,
// can hold libsecret for good, but never the caller. Once the wait has passed the call is given
// up: its cancellable is cancelled (libsecret dismisses its prompt), it starts no write after
// that, and what it finds is dropped. Without a wait it runs on the caller's thread, as long as
// it takes.
class Call {
 public:
  explicit Call(bool cancellable) : cancellable_(cancellable ? g_cancellable_new() : nullptr) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() {
    wipe(data_);
    if (cancellable_ != nullptr) g_object_unref(cancellable_);
  }

  GCancellable* cancellable() const { return cancellable_; }
  bool given_up() const {
    const std::lock_guard lock(mutex_);
    return given_up_;
  }
  // The call's answer, with the data it read; dropped when the caller has given up.
  void finish(int status, std::string& data) {
    const std::lock_guard lock(mutex_);
    done_ = true;
    status_ = status;
    if (!given_up_) data_.swap(data);
    wipe(data);
    answered_.notify_all();
  }
  // The answer, or kNoAnswer once `wait` has passed (the call is then given up).
  int await(std::chrono::milliseconds wait, std::string& data) {
    std::unique_lock lock(mutex_);
    if (!answered_.wait_for(lock, wait, [this] { return done_; })) {
      given_up_ = true;
      lock.unlock();
      g_cancellable_cancel(cancellable_);
      return Keychain::kNoAnswer;
    }
    data.swap(data_);
    return status_;
  }

 private:
  GCancellable* const cancellable_;
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  bool done_ = false;
  bool given_up_ = false;
  int status_ = Keychain::kSuccess;
  std::string data_;
};

// A libsecret failure as a keychain status.
int status_of(const GError* error, const Call& call) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return call.given_up() ? Keychain::kNoAnswer : Keychain::kUserCanceled;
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
bool has_item(const std::string& service, const std::string& account, const Call& call) {
  static const SecretSchema kAnyName = [] {
    SecretSchema any = *schema();
    any.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    return any;
  }();
  ErrorSlot error;
  const std::unique_ptr<GList, ListFree> found(
      secret_password_search_sync(&kAnyName, SECRET_SEARCH_ALL, call.cancellable(), error.out(),
                                  "service", service.c_str(), "account", account.c_str(), nullptr));
  return error.get() == nullptr && found != nullptr;
}

Lookup lookup(const std::string& service, const std::string& account, const Call& call) {
  ErrorSlot error;
  ValuePtr value(secret_password_lookup_binary_sync(schema(), call.cancellable(), error.out(),
                                                    "service", service.c_str(), "account",
                                                    account.c_str(), nullptr));
  if (error.get() != nullptr) return {status_of(error.get(), call), nullptr};
  if (call.given_up()) return {Keychain::kNoAnswer, nullptr};
  // A dismissed unlock prompt gives no value and no error, as if there were no item: the item
  // that stayed locked is there all the same.
  if (!value && has_item(service, account, call))
    return {Keychain::kInteractionNotAllowed, nullptr};
  if (call.given_up()) return {Keychain::kNoAnswer, nullptr};
  return {Keychain::kSuccess, std::move(value)};
}

int store(const std::string& service, const std::string& account, std::string_view data,
          const Call& call) {
  ValuePtr value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
  ErrorSlot error;
  const gboolean stored = secret_password_store_binary_sync(
      schema(), SECRET_COLLECTION_DEFAULT, service.c_str(), value.get(), call.cancellable(),
      error.out(), "service", service.c_str(), "account", account.c_str(), nullptr);
  if (error.get() != nullptr) return status_of(error.get(), call);
  return stored ? Keychain::kSuccess : Keychain::kIoError;
}

using Wait = std::optional<std::chrono::milliseconds>;
// A call's work: its status, and the data it read.
using Body = std::function<int(const Call&, std::string& data)>;

int run_call(const Wait& wait, Body body, std::string& data) {
  data.clear();
  if (!wait) {
    const Call call(false);
    return body(call, data);
  }
  auto call = std::make_shared<Call>(true);
  try {
    std::thread([call, body = std::move(body)] {
      std::string found;
      const int status = body(*call, found);
      call->finish(status, found);
    }).detach();
  } catch (const std::system_error&) {
    return Keychain::kNoAnswer;  // no thread: the call is not made
  }
  return call->await(*wait, data);
}

int copy_item(const Call& call, const std::string& service, const std::string& account,
              std::string& data) {
  const Lookup found = lookup(service, account, call);
  if (found.status != Keychain::kSuccess) return found.status;
  if (!found.value) return Keychain::kItemNotFound;
  gsize length = 0;
  const gchar* bytes = secret_value_get(found.value.get(), &length);
  data.assign(bytes, length);
  return Keychain::kSuccess;
}

// The writes of one item go one after another, each from its look-up to its store, also those
// given up on: a write left behind never lands after one that came later.
std::mutex& writing(const std::string& service, const std::string& account) {
  static std::mutex guard;
  static std::map<std::pair<std::string, std::string>, std::unique_ptr<std::mutex>> items;
  const std::lock_guard lock(guard);
  auto& item = items[{service, account}];
  if (!item) item = std::make_unique<std::mutex>();
  return *item;
}

// An add (the item must be missing) or an update (it must be there).
int write_item(const Call& call, bool adding, const std::string& service,
               const std::string& account, std::string_view data) {
  const std::lock_guard one_at_a_time(writing(service, account));
  if (call.given_up()) return Keychain::kNoAnswer;
  const Lookup found = lookup(service, account, call);
  if (found.status != Keychain::kSuccess) return found.status;
  if (adding && found.value) return Keychain::kDuplicateItem;
  if (!adding && !found.value) return Keychain::kItemNotFound;
  if (call.given_up()) return Keychain::kNoAnswer;
  return store(service, account, data, call);
}

int copy_within(const Wait& wait, std::string_view service, std::string_view account,
                std::string& data) {
  return run_call(
      wait,
      [s = std::string(service), a = std::string(account)](const Call& call, std::string& out) {
        return copy_item(call, s, a, out);
      },
      data);
}

int write_within(const Wait& wait, bool adding, std::string_view service, std::string_view account,
                 std::string_view data) {
  // The secret's copy for the call's thread, wiped when the call is done with it.
  auto secret = std::make_shared<WipedText>(data);
  std::string none;
  return run_call(
      wait,
      [adding, secret, s = std::string(service), a = std::string(account)](
          const Call& call, std::string&) { return write_item(call, adding, s, a, secret->text); },
      none);
}

}  // namespace

int SecretServiceKeychain::copy_matching(std::string_view service, std::string_view account,
                                         std::string& data) {
  return copy_within(std::nullopt, service, account, data);
}

int SecretServiceKeychain::add(std::string_view service, std::string_view account,
                               std::string_view data) {
  return write_within(std::nullopt, true, service, account, data);
}

int SecretServiceKeychain::update(std::string_view service, std::string_view account,
                                  std::string_view data) {
  return write_within(std::nullopt, false, service, account, data);
}

int SecretServiceKeychain::remove(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  const Call call(false);
  ErrorSlot error;
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, error.out(), "service",
                                                      s.c_str(), "account", a.c_str(), nullptr);
  if (error.get() != nullptr) return status_of(error.get(), call);
  return removed ? kSuccess : kItemNotFound;
}

int SecretServiceKeychain::copy_matching_within(std::chrono::milliseconds wait,
                                                std::string_view service, std::string_view account,
                                                std::string& data) {
  return copy_within(wait, service, account, data);
}

int SecretServiceKeychain::add_within(std::chrono::milliseconds wait, std::string_view service,
                                      std::string_view account, std::string_view data) {
  return write_within(wait, true, service, account, data);
}

int SecretServiceKeychain::update_within(std::chrono::milliseconds wait, std::string_view service,
                                         std::string_view account, std::string_view data) {
  return write_within(wait, false, service, account, data);
}

}  // namespace tavrin::platform
