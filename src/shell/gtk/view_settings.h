// The WebKit choices every web view of the program is made with: the renderer, taken once for
// the process, and each view's settings.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/gtk/gobject_ptr.h"
#include "shell/linux/gpu.h"

namespace tavrin::platform {

// Without a GPU, Mesa draws GL on the CPU: WebKit's GL compositor then redraws the whole window
// in software for every change (a spinner's step, a countdown's second), and starting it costs
// the first window about 150 ms of this process's CPU before its page is asked for. There,
// WebKit is told to paint every page without it. Call before the first web context, while no
// other thread runs: it sets a variable in this process's environment, which WebKit reads.
void choose_renderer(bool gpu = has_gpu());

// Every web view's settings, with `user_agent` (empty: WebKit's own).
GObjectPtr<WebKitSettings> view_settings(std::string_view user_agent);

// For a view whose website data keeps nothing: no service or shared worker, no Cache API, no
// page kept for going back.
void keep_no_data(WebKitSettings* settings);

}  // namespace tavrin::platform
