/*
 * Runs one transfer at a time on a curl multi handle, so that both the connection sockets and the
 * multi handle's own descriptors can be made close-on-exec.
 */
#include "app/net/curl.hpp"

#include <sys/socket.h>

#include "core/sys/sys.hpp"

namespace wexa_app::net {

namespace {

curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  // The flag is part of the socket call, leaving no gap in which another thread could start a
  // process that inherits the descriptor.
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

}  // namespace

CURLM* multi() {
  CURLM* m = curl_multi_init();
  // The multi handle has just made its wake-up pair; no call gives its descriptors out.
  wexa_core::sys::seal_descriptors();
  return m;
}

void close_on_exec(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, nullptr);
}

CURLcode perform(CURLM* m, CURL* easy) {
  close_on_exec(easy);
  if (curl_multi_add_handle(m, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        // Copied out now, because the message is no longer valid once the easy handle is removed.
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if (running == 0) {  // ended without a message: cannot happen, but never spin
      result = CURLE_RECV_ERROR;
      break;
    }
    if (curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  // Each way out of the loop passes here, so a kept multi handle is ready for its next transfer
  // and the caller may clean up the easy handle.
  curl_multi_remove_handle(m, easy);
  return result;
}

CURLcode perform(CURL* easy) {
  CURLM* m = multi();
  if (!m) return CURLE_OUT_OF_MEMORY;
  CURLcode result = perform(m, easy);
  curl_multi_cleanup(m);
  return result;
}

}  // namespace wexa_app::net
