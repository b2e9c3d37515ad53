// A local test portal under the network's real host names, for the GTK tests only: the HTTPS
// test server, a CONNECT proxy that takes every host there, and the app's web context pointed
// at the proxy and told to trust the server's throwaway certificate for those names. The
// shipped program has nothing of this.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "connect_proxy.h"
#include "https_server.h"

namespace tavrin::test {

class TestPortal {
 public:
  explicit TestPortal(std::vector<std::string> hosts = {"hospital.tavrin.net", "doctor.tavrin.net",
                                                        "store-a.tavrin.net"});
  HttpsServer& server() { return server_; }
  const ConnectProxy& proxy() const { return proxy_; }
  ConnectProxy& proxy() { return proxy_; }
  // "https://<first host>" + path.
  std::string url(const std::string& path) const { return "https://" + hosts_[0] + path; }
  // Main thread, before a window loads anything from the portal.
  void wire(WebKitWebContext* context) const;

 private:
  std::vector<std::string> hosts_;
  HttpsServer server_;
  ConnectProxy proxy_;
};

}  // namespace tavrin::test
