// The app scheme on which the shell serves the program's built-in pages: the shell hands the
// program each request's path and sends back what the program answers.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/app_page_address.h"

namespace tavrin::platform {

struct SchemeResponse {
  int status = 404;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The answer for the path of an app-scheme address on host kAppHost ("/index.html"); called on
// the main thread. Requests for any other host get 404 without asking.
using PageResolver = std::function<SchemeResponse(std::string_view path)>;

}  // namespace tavrin::platform
