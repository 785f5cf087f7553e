#include "app/run/guard.hpp"

namespace wexa_app::run {

bool own_origin(const shell::Url& url) {
  if (url.scheme == OWN_SCHEME) {
    // Scheme, host and port exactly: no port is given, and no user either.
    return url.host && *url.host == OWN_HOST && url.port == -1 && url.userinfo.empty();
  }
  return url.href == "about:blank";
}

bool guard_navigation(std::string_view view_label, const shell::Url& url) {
  if (view_label == "main" || view_label == "block") return own_origin(url);
  return true;
}

}  // namespace wexa_app::run
