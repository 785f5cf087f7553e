// The front end's views: each window's web view with the bridge script, the script messages
// that carry a page's commands to the bridge and the answers back, the program's events
// handed to the pages, and the navigation policy of every view.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/bridge.hpp"
#include "app/shell/desktop.hpp"
#include "platform/linux/shell/application.hpp"

namespace wexa_platform::shell {

class Web;
struct Win;

// One event on its way to the pages. The script that hands it to the front end's listener is
// written once: when the first page is to hear it. A loose payload is read into a value and
// written again (compact, members in sorted order); a canonical one, already so written by
// this program, goes into the script as it stands once one pass over it has found it to be
// one JSON value: so nothing inside it, no string of any content, can end the expression it
// stands in.
class Event {
 public:
  enum class Payload { Loose, Canonical };
  // Both texts outlive the event.
  Event(std::string_view name, std::string_view payload, Payload form = Payload::Loose)
      : name_(name), payload_(payload), form_(form) {}
  // The script; nullptr when the payload is not JSON (no page hears it).
  const std::string* script();

 private:
  std::string_view name_, payload_;
  Payload form_;
  bool written_ = false;
  std::optional<std::string> script_;
};

// The navigation policy of every view: a navigation goes ahead when `allow` (when there is
// one) lets it; no page opens a window of its own. TRUE: decided here.
gboolean navigation_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           const std::function<bool(const std::string&)>& allow);

class Views {
 public:
  // Answers go back to the pages through the desktop's main loop.
  Views(const AppHooks& hooks, const AppOptions& options, Web& web, wexa_app::shell::Bridge& bridge,
        wexa_app::shell::Desktop& desktop);
  Views(const Views&) = delete;
  Views& operator=(const Views&) = delete;

  // The window's view of the front end, loading its page.
  void make(Win& w);
  // Hands the event to the window's page when it is one of the front end's own.
  void deliver(Win& w, Event& event);
  // An event for this window alone: handed over when its page has greeted, held till then.
  void send(Win& w, std::string event, std::string payload);

 private:
  bool local_page(WebKitWebView* view) const;
  gboolean message(Win& w, JSCValue* value, WebKitScriptMessageReply* reply);
  gboolean decide(Win& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

  const AppHooks& hooks_;
  const AppOptions& options_;
  Web& web_;
  wexa_app::shell::Bridge& bridge_;
  wexa_app::shell::Desktop& desktop_;
};

}  // namespace wexa_platform::shell
