/*
 * Lists the folder and answers true at the first entry named "renderD…"; a folder that cannot be
 * opened or read gives false.
 */
#include "shell/linux/gpu.h"

#include <filesystem>
#include <string>

namespace tavrin::platform {

bool has_gpu(std::string_view dri_folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(std::filesystem::path(dri_folder), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace tavrin::platform
