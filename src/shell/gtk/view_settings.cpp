#include "shell/gtk/view_settings.h"

#include <string>

namespace tavrin::platform {
namespace {

// A refused address must cause no traffic: no DNS look-up or connection ahead of a navigation
// the guard has not allowed, nor for a page's own hints.
template <std::size_t N>
void turn_off(WebKitSettings* settings, const std::string_view (&off)[N]) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    for (const std::string_view name : off)
      if (id != nullptr && name == id)
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

void no_speculative_connections(WebKitSettings* settings) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_settings_set_enable_dns_prefetching(settings, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  static constexpr std::string_view kOff[] = {"LinkPreconnect", "LinkDNSPrefetchEnabled",
                                              "LinkPrefetch", "LinkPreconnectEarlyHintsEnabled"};
  turn_off(settings, kOff);
}

}  // namespace

void choose_renderer(bool gpu) {
  // A choice already in the environment stands.
  if (!gpu) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

// The page may use the clipboard and open windows (each request goes to the window's
// new-window handler); no drop handler of the shell's own is installed, and WebKitGTK has no
// link previews.
GObjectPtr<WebKitSettings> view_settings(std::string_view user_agent) {
  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
  if (!user_agent.empty())
    webkit_settings_set_user_agent(settings.get(), std::string(user_agent).c_str());
  no_speculative_connections(settings.get());
  return settings;
}

void keep_no_data(WebKitSettings* settings) {
  // A page kept in memory for going back, or a worker that outlives its page, could answer a
  // later load instead of the network.
  static constexpr std::string_view kOff[] = {"ServiceWorkers", "SharedWorker", "CacheAPI",
                                              "UsesBackForwardCache"};
  turn_off(settings, kOff);
}

}  // namespace tavrin::platform
