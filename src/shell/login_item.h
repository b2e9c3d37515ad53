// The login-item component: starts the program when the user signs in.
#pragma once

#include <string>

#include "util/result.h"

namespace tavrin::platform {

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual Result<bool, std::string> is_enabled() = 0;
  virtual Result<void, std::string> enable() = 0;
  virtual Result<void, std::string> disable() = 0;
};

}  // namespace tavrin::platform
