#include "shell/gtk/gtk_platform.h"

#include "shell/gtk/gtk_app_builder.h"

// The Linux components are made in gtk_platform_services.cpp.

namespace tavrin::platform {

std::unique_ptr<AppBuilder> GtkPlatform::app_builder() {
  return std::make_unique<GtkAppBuilder>(args_);
}

}  // namespace tavrin::platform
