/*
 * Decides what happens when a page asks for a new window, and carries it out. A portal pop-up gets
 * a WindowSpec built next to the opener, and a document link gets its own window built on the task
 * runtime. An outside link goes to the shell's opener, and other decisions go to carry_out. Window
 * labels take numbers from the shell's shared counter. Links sent outside lose mailto attachments
 * and are not repeated within two seconds.
 */
#include "core/windows.h"

#include "core/downloads.h"
#include "core/launcher.h"
#include "core/navigation_guard.h"
#include "url/percent_encoding.h"

namespace tavrin {
namespace {

constexpr platform::Size kPortalSize{1200, 820};
constexpr platform::Size kPortalMinSize{640, 480};
constexpr platform::Size kDocumentSize{1000, 800};
constexpr platform::Size kDocumentMinSize{480, 360};
constexpr auto kExternalRepeat = std::chrono::seconds(2);

}  // namespace

// fetch_add returns the old value, so numbers start at 1 and each call gets a new one, also across
// threads.
std::uint64_t next_window_number(Shell& shell) { return shell.window_counter.fetch_add(1) + 1; }

// The order matters: an allowed origin or its blob wins over a document link, and launcher and
// about pages are blocked before anything can go outside.
Decision new_window_decision(const NavigationPolicy& p, const url::Url& u) {
  if (is_allowed_origin(p.allowed_origins, u) || is_allowed_blob(p.allowed_origins, u))
    return Decision::OpenPortalWindow;
  if (is_document_link(p, u)) return Decision::OpenDocumentWindow;
  if (is_launcher(u) || is_about_page(u)) return Decision::Block;
  return external_decision(u);
}

std::optional<platform::WindowSpec> on_new_window(platform::App& app,
                                                  const std::shared_ptr<Shell>& shell,
                                                  const platform::NewWindowRequest& request) {
  const auto u = url::parse(request.url);
  // An address that does not parse opens nothing.
  if (!u) return std::nullopt;
  const Decision decision = new_window_decision(shell->policy, *u);
  switch (decision) {
    case Decision::OpenPortalWindow: {
      const std::string label = "portal-" + std::to_string(next_window_number(*shell));
      // The size the page asked for wins, while the minimum size stays fixed.
      const platform::Size size = request.size.value_or(kPortalSize);
      platform::WindowSpec params =
          portal_window_builder(app, shell, label, "about:blank", size.width, size.height,
                                kPortalMinSize.width, kPortalMinSize.height);
      params.position = request.position;
      params.opened_by_person = request.carries_press;
      return params;
    }
    case Decision::OpenExternally:
      // The link goes outside only when may_open_outside accepts the request's gesture; no window
      // is built either way.
      if (may_open_outside(initiator_of(request.is_user_gesture))) open_externally(*shell, *u);
      return std::nullopt;
    // Document, block, hub and backend-choice decisions go to carry_out with the press passed on,
    // and the pop-up itself is refused.
    default:
      carry_out(app, shell, *u, NavigationDecision{decision, std::nullopt, std::nullopt},
                request.carries_press);
      return std::nullopt;
  }
}

platform::WindowSpec document_window_spec(platform::App& app, const std::shared_ptr<Shell>& shell,
                                          std::string label, const std::string& url) {
  platform::WindowSpec params;
  params.label = std::move(label);
  params.url = url;
  params.title = "Document \u2014 " + shell->flavour.product_name;
  params.user_agent = user_agent(shell->version);
  params.inner_size = kDocumentSize;
  params.min_inner_size = kDocumentMinSize;
  params.on_navigation = navigation_handler(app, shell, params.label, WindowKind::Document);
  // The shell is held by shared pointer, so it lives as long as the handler does; app is held by
  // reference, which App allows because it lives until the process ends.
  params.on_new_window = [&app, shell](platform::Window&, const platform::NewWindowRequest& r) {
    return on_new_window(app, shell, r);
  };
  params.on_download = download_handler(app, shell);
  return params;
}

void open_document_window(platform::App& app, const std::shared_ptr<Shell>& shell,
                          const url::Url& u, bool carries_press) {
  const std::string label = "document-" + std::to_string(next_window_number(*shell));
  platform::WindowSpec params = document_window_spec(app, shell, label, u.href());
  params.opened_by_person = carries_press;
  // Built on the task runtime: the navigation that asked is refused meanwhile.
  (void)app.tasks().spawn(
      [&app, params = std::move(params)]() mutable { (void)app.build_window(std::move(params)); });
}

namespace {

bool names_attachment(std::string_view pair) {
  // Only the name before the first '=' counts, percent-decoded and lower-cased, so ATTACH= and
  // %61ttach= both match.
  std::string name = url::percent_decode(pair.substr(0, pair.find('=')));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return name == "attach" || name == "attachment";
}

}  // namespace

std::string outside_address(const url::Url& u) {
  std::string text = u.href();
  // Only mailto addresses with a query are rewritten; all other addresses go out exactly as href
  // gives them.
  if (u.scheme() != "mailto" || !u.query()) return text;
  // Some mail programs attach the file that attach= names: a page could send the person's files.
  std::string kept;
  std::string_view rest = *u.query();
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    // Empty pairs, from && or a trailing &, are dropped as well.
    if (!pair.empty() && !names_attachment(pair)) {
      if (!kept.empty()) kept += '&';
      kept += pair;
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  // Cuts the href at its first '?' and drops the '?' when nothing is kept;
  // mailto:a@x?subject=Hi&attach=f#t gives mailto:a@x?subject=Hi#t.
  const auto query_at = text.find('?');
  const std::string fragment = u.fragment() ? "#" + *u.fragment() : std::string();
  return text.substr(0, query_at) + (kept.empty() ? "" : "?" + kept) + fragment;
}

void open_externally(Shell& shell, const url::Url& u) {
  const std::string text = outside_address(u);
  const auto now = std::chrono::steady_clock::now();
  // The test and the update happen in one guarded call, so of two concurrent requests for the same
  // text only one opens.
  const bool repeat = shell.last_external.with([&](std::optional<LastExternal>& last) {
    // A repeat inside two seconds is dropped without renewing the stamp, so a steady stream of the
    // same link opens once every two seconds.
    if (last && last->url == text &&
        std::chrono::duration_cast<std::chrono::seconds>(now - last->at) < kExternalRepeat)
      return true;
    last = LastExternal{text, now};
    return false;
  });
  if (repeat) return;
  // With no opener set nothing is opened, but the stamp is still recorded.
  if (shell.opener) shell.opener(text);
}

}  // namespace tavrin
