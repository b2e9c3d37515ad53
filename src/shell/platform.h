// The window shell as the program's logic receives it: the one way to make an application.
#pragma once

#include <memory>

#include "shell/app_builder.h"

namespace tavrin::shell {

class Platform {
 public:
  virtual ~Platform() = default;
  virtual std::unique_ptr<AppBuilder> app_builder() = 0;
};

}  // namespace tavrin::shell
