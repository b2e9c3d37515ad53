// The system's service that starts the hub when the user signs in, with a status as the
// system reports it.
#pragma once

#include <string>

#include "util/result.h"

namespace tavrin::platform {

class SignInService {
 public:
  // The status values; any other counts as not registered.
  static constexpr int kEnabled = 1;
  static constexpr int kRequiresApproval = 2;
  static constexpr int kNotRegistered = 0;

  virtual ~SignInService() = default;
  virtual int status() = 0;
  // The error is the system's description.
  virtual Result<void, std::string> register_service() = 0;
  virtual Result<void, std::string> unregister_service() = 0;
  // Shows the user where sign-in items are approved, where the system has such a place.
  virtual void open_login_items_settings() = 0;
};

}  // namespace tavrin::platform
