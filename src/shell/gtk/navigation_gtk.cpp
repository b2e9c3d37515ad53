/*
 * Turns WebKit navigation actions into the shell's plain request structs and answers a few
 * questions about them. navigation_request fills in the fields that the other functions read. The
 * two take_ functions pass a request to the link trackers, which use up the record of the click.
 */
#include "shell/gtk/navigation_gtk.h"

#include <string>
#include <utility>

#include "shell/gtk/download_links.h"
#include "shell/gtk/top_frame_links.h"
#include "url/url.h"

namespace tavrin::platform {
namespace {

// Gives an empty string when the action has no request or the request has no URI.
std::string action_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

}  // namespace

NavigationRequest navigation_request(WebKitNavigationAction* action) {
  NavigationRequest request;
  request.url = action_uri(action);
  // An address that does not parse leaves `parsed` empty, so is_in_page_data_link is false for it.
  if (auto parsed = url::parse(request.url)) request.parsed = std::move(*parsed);
  request.is_user_gesture = webkit_navigation_action_is_user_gesture(action) != 0;
  request.is_redirect = webkit_navigation_action_is_redirect(action) != 0;
  request.is_link_click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  return request;
}

std::optional<LinkClick> take_link_click_for(const NavigationRequest& request) {
  // Redirects and navigations other than link clicks never reach take_link_click, so they leave
  // any recorded click for its own navigation.
  if (!request.is_link_click || request.is_redirect) return std::nullopt;
  return take_link_click(request.url);
}

bool take_top_frame_press(const NavigationRequest& request) {
  return take_top_frame_link(request.url, request.is_user_gesture, request.is_link_click,
                             request.is_redirect);
}

NewWindowRequest new_window_request(WebKitNavigationAction* action) {
  NewWindowRequest request;
  request.url = action_uri(action);
  request.is_user_gesture = webkit_navigation_action_is_user_gesture(action) != 0;
  return request;
}

bool is_form_submission(WebKitNavigationAction* action) {
  return webkit_navigation_action_get_navigation_type(action) ==
         WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED;
}

bool is_in_page_data_link(const NavigationRequest& request) {
  // Both the link-click flag and a parsed address are required, so a typed or redirected data:
  // navigation does not count.
  return request.is_link_click && request.parsed &&
         (request.parsed->scheme() == "blob" || request.parsed->scheme() == "data");
}

}  // namespace tavrin::platform
