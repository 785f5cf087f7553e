// The navigation guard of the windows that show the front end: "main" and "block" stay on
// the pages the shell serves itself.
#pragma once

#include <string_view>

#include "app/shell/url.hpp"

namespace wexa_app::run {

// The shell's own scheme and host: the front end is served at wexa://localhost/ only.
inline constexpr std::string_view OWN_SCHEME = "wexa";
inline constexpr std::string_view OWN_HOST = "localhost";

// The front end's own pages (the shell's scheme with the host "localhost", no port, no user)
// and exactly "about:blank".
bool own_origin(const shell::Url& url);

// Views labelled exactly "main" or "block" may go only to their own pages; others are not
// restricted here.
bool guard_navigation(std::string_view view_label, const shell::Url& url);

}  // namespace wexa_app::run
