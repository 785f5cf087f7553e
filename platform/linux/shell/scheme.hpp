// The web context of every view of the shell: the shell's own scheme ("wexa://localhost/...")
// serving the embedded front end with its content security policy, the descriptors sealed
// before a web process starts, the build's own CA trusted for the hosts it signed, and
// WebDriver's sessions under the test switch.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/linux/shell/application.hpp"

namespace wexa_platform::shell {

class Web {
 public:
  explicit Web(const AppOptions& options);
  ~Web();
  Web(const Web&) = delete;
  Web& operator=(const Web&) = delete;

  // Makes the context (main loop, once). Under the test switch a WebDriver session drives
  // the view that `automated` returns (none: no session).
  void start(std::function<WebKitWebView*()> automated);

  // A view in the context showing what `content` injects; `automated`: a WebDriver session
  // may drive it (under the test switch only).
  WebKitWebView* new_view(WebKitUserContentManager* content, bool automated);

 private:
  void serve(WebKitURISchemeRequest* request);
  void automation_started(WebKitAutomationSession* session);
  gboolean trust_own_ca(WebKitWebView* view, const char* uri, GTlsCertificate* cert);

  const AppOptions& options_;
  const std::string nonce_;  // of the content security policy of every page
  std::function<WebKitWebView*()> automated_;
  WebKitWebContext* context_ = nullptr;
};

}  // namespace wexa_platform::shell
