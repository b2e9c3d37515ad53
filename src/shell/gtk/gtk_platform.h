// The GTK window shell as a Platform: builders of GtkApplication-based apps.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/platform.h"

namespace tavrin::shell {

class GtkPlatform final : public Platform {
 public:
  // `args`: the process's arguments, program path first; a restart starts it with them again.
  explicit GtkPlatform(std::vector<std::string> args) : args_(std::move(args)) {}
  std::unique_ptr<AppBuilder> app_builder() override;

 private:
  std::vector<std::string> args_;
};

}  // namespace tavrin::shell
