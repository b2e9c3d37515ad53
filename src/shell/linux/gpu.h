#pragma once

#include <string_view>

namespace tavrin::platform {

// Whether the machine offers a GPU to render with: a DRM render node under `dri_folder`.
// Without one, Mesa draws GL on the CPU, and WebKit's GL compositor costs far more CPU than
// painting without it: each repaint of a still page composites the whole window in software.
bool has_gpu(std::string_view dri_folder = "/dev/dri");

}  // namespace tavrin::platform
