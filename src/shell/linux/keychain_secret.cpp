#include "shell/linux/keychain_secret.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace tavrin::shell {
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

// A libsecret failure as a keychain status.
int status_of(const GError* error) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return Keychain::kUserCanceled;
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
bool has_item(const std::string& service, const std::string& account) {
  static const SecretSchema kAnyName = [] {
    SecretSchema any = *schema();
    any.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    return any;
  }();
  ErrorSlot error;
  const std::unique_ptr<GList, ListFree> found(
      secret_password_search_sync(&kAnyName, SECRET_SEARCH_ALL, nullptr, error.out(), "service",
                                  service.c_str(), "account", account.c_str(), nullptr));
  return error.get() == nullptr && found != nullptr;
}

Lookup lookup(const std::string& service, const std::string& account) {
  ErrorSlot error;
  ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, error.out(), "service",
                                                    service.c_str(), "account", account.c_str(),
                                                    nullptr));
  if (error.get() != nullptr) return {status_of(error.get()), nullptr};
  // A dismissed unlock prompt gives no value and no error, as if there were no item: the item
  // that stayed locked is there all the same.
  if (!value && has_item(service, account)) return {Keychain::kInteractionNotAllowed, nullptr};
  return {Keychain::kSuccess, std::move(value)};
}

int store(const std::string& service, const std::string& account, std::string_view data) {
  ValuePtr value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
  ErrorSlot error;
  const gboolean stored = secret_password_store_binary_sync(
      schema(), SECRET_COLLECTION_DEFAULT, service.c_str(), value.get(), nullptr, error.out(),
      "service", service.c_str(), "account", account.c_str(), nullptr);
  if (error.get() != nullptr) return status_of(error.get());
  return stored ? Keychain::kSuccess : Keychain::kIoError;
}

}  // namespace

int SecretServiceKeychain::copy_matching(std::string_view service, std::string_view account,
                                         std::string& data) {
  data.clear();
  const Lookup found = lookup(std::string(service), std::string(account));
  if (found.status != kSuccess) return found.status;
  if (!found.value) return kItemNotFound;
  gsize length = 0;
  const gchar* bytes = secret_value_get(found.value.get(), &length);
  data.assign(bytes, length);
  return kSuccess;
}

int SecretServiceKeychain::add(std::string_view service, std::string_view account,
                               std::string_view data) {
  const std::string s(service), a(account);
  const Lookup found = lookup(s, a);
  if (found.status != kSuccess) return found.status;
  if (found.value) return kDuplicateItem;
  return store(s, a, data);
}

int SecretServiceKeychain::update(std::string_view service, std::string_view account,
                                  std::string_view data) {
  const std::string s(service), a(account);
  const Lookup found = lookup(s, a);
  if (found.status != kSuccess) return found.status;
  if (!found.value) return kItemNotFound;
  return store(s, a, data);
}

int SecretServiceKeychain::remove(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  ErrorSlot error;
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, error.out(), "service",
                                                      s.c_str(), "account", a.c_str(), nullptr);
  if (error.get() != nullptr) return status_of(error.get());
  return removed ? kSuccess : kItemNotFound;
}

}  // namespace tavrin::shell
