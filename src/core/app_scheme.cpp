/*
 * Serves requests on the app scheme from the compiled page table. A path outside the table, or a
 * config with no table at all, answers 404. An HTML page also gets the config's page policy as a
 * header.
 */
#include "core/app_scheme.h"

#include <memory>
#include <string>
#include <utility>

#include "core/state/policy.h"

namespace tavrin {

platform::SchemeResponse app_scheme_response(const AppConfig& config, std::string_view path) {
  const pages::Page* page = config.pages != nullptr ? config.pages->find(path) : nullptr;
  if (page == nullptr) return platform::SchemeResponse{404, "text/plain", {}, {}};
  const auto bytes = pages::page_bytes(*page);
  // A page whose bytes cannot be produced answers 500 with an empty body.
  if (!bytes) return platform::SchemeResponse{500, "text/plain", {}, {}};
  platform::SchemeResponse response{200, std::string(page->content_type), {}, std::string(*bytes)};
  if (page->content_type == "text/html")
    response.headers.emplace_back("Content-Security-Policy", config.page_csp);
  return response;
}

platform::PageResolver app_page_resolver(const AppConfig& config) {
  // The config is copied once into a shared pointer, so every copy of the resolver shares that one
  // copy.
  return [config = std::make_shared<const AppConfig>(config)](std::string_view path) {
    return app_scheme_response(*config, path);
  };
}

}  // namespace tavrin
