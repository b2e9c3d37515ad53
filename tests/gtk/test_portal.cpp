/*
 * Points a WebKit context at the local portal. The constructor starts the HTTPS server for the
 * hosts, then the proxy on the server's port. The member order hosts_, server_, proxy_ matters
 * because each initializer uses the one before it. wire sets the context's proxy and trusts the
 * server's certificate for every host.
 */
#include "test_portal.h"

#include <stdexcept>
#include <utility>

namespace tavrin::test {

TestPortal::TestPortal(std::vector<std::string> hosts)
    : hosts_(std::move(hosts)), server_(HttpsServer::Options{hosts_}), proxy_(server_.port()) {}

void TestPortal::wire(WebKitWebContext* context) const {
  WebKitNetworkProxySettings* settings =
      webkit_network_proxy_settings_new(proxy_.url().c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
      settings);
  webkit_network_proxy_settings_free(settings);
  GError* error = nullptr;
  GTlsCertificate* cert =
      g_tls_certificate_new_from_file(server_.certificate_file().c_str(), &error);
  // If the certificate cannot be loaded, wire throws and trusts no host. The GError is freed
  // before the throw.
  if (cert == nullptr) {
    const std::string message = error != nullptr ? error->message : "no certificate";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error("test portal: " + message);
  }
  for (const auto& host : hosts_)
    webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
  // The cert ref is dropped only after every host has been allowed.
  g_object_unref(cert);
}

}  // namespace tavrin::test
