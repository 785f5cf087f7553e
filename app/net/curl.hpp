// libcurl as the program's HTTP clients use it. The installed libcurl makes its sockets (the
// connection's, and the wake-up pair of each multi handle) without close-on-exec, so a
// process started meanwhile (a web view's, the self-test's) would keep them. A transfer made
// here has its connection socket close-on-exec from the start, and its multi handle's pair
// marked right after the handle is made.
#pragma once

#include <curl/curl.h>

namespace wexa_app::net {

// A multi handle for transfers, its descriptors close-on-exec; nullptr when none could be made.
CURLM* multi();

// Sets the handle up to open its connections close-on-exec; call after each curl_easy_reset.
void close_on_exec(CURL* easy);

// curl_easy_perform through the multi handle (made by multi()); the handle is set up by
// close_on_exec() first. The transfer's outcome.
CURLcode perform(CURLM* multi, CURL* easy);
// The same with a multi handle of its own for this one transfer.
CURLcode perform(CURL* easy);

}  // namespace wexa_app::net
