#include "core/launcher.h"

#include <vector>

#include "core/policy.h"
#include "core/text.h"
#include "url/form_urlencoded.h"

namespace tavrin {
namespace {

bool is_invisible_mark(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         (c >= 0x200B && c <= 0x200F) || c == 0xFEFF;
}

}  // namespace

std::string user_agent(std::string_view version) {
  return "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
         "Gecko) TavrinDesktop/" +
         std::string(version);
}

std::string launcher_query(std::string_view portal_origin, std::string_view product_name,
                           std::string_view route, LauncherMode mode, bool qa, bool own) {
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"portal", std::string(portal_origin)},
      {"name", std::string(product_name)},
      {"path", std::string(route)},
      {"mode", mode == LauncherMode::Start ? "start" : "offline"},
  };
  if (qa) pairs.emplace_back("qa", "1");
  if (own) pairs.emplace_back("own", "1");
  return url::form_urlencoded_serialize(pairs);
}

std::string main_window_address(const Shell& shell) {
  const std::string query =
      launcher_query(shell.portal_origin, shell.flavour.product_name, shell.start_path,
                     LauncherMode::Start, shell.qa, shell.backend == BackendKind::OnPremises);
  return std::string(kAppScheme) + "://localhost/" + (shell.asking ? "choose.html" : "index.html") +
         "?" + query;
}

std::string clean_page_title(const Shell& shell, std::string_view page_title) {
  const std::string& product = shell.flavour.product_name;
  if (shell.backend == BackendKind::Network) return product;
  // White space is collapsed before the marks go, so a mark between two spaces leaves both.
  std::vector<char32_t> joined;
  bool pending_space = false;
  for (const char32_t c : text::decode(page_title)) {
    if (text::is_white_space(c)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined.push_back(U' ');
    pending_space = false;
    joined.push_back(c);
  }
  std::vector<char32_t> kept;
  for (const char32_t c : joined)
    if (!is_invisible_mark(c)) kept.push_back(c);
  if (kept.size() > 80) kept.resize(80);
  const std::string result = text::trim(text::encode(kept));
  if (result.empty() || result.find("://") != std::string::npos) return product;
  return result;
}

}  // namespace tavrin
