#include "platform/linux/os/sway_ipc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "core/json/value.hpp"

namespace wexa_platform::sway {
namespace {

namespace json = wexa_core::json;

constexpr std::string_view MAGIC = "i3-ipc";
constexpr std::uint32_t RUN_COMMAND = 0;
constexpr std::uint32_t GET_TREE = 4;
// A tree answer of a busy desktop is some hundred kilobytes; anything far past that is no
// answer of sway's.
constexpr std::uint32_t MAX_ANSWER = 64u << 20;
constexpr auto WAIT = std::chrono::seconds(2);

// Waits for the socket until the deadline; false when it passed or the socket failed.
bool ready(int fd, short events, std::chrono::steady_clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, static_cast<int>(left.count())) == 1 && (p.revents & events);
}

bool write_all(int fd, const char* data, std::size_t size, std::chrono::steady_clock::time_point until) {
  while (size > 0) {
    if (!ready(fd, POLLOUT, until)) return false;
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size, std::chrono::steady_clock::time_point until) {
  while (size > 0) {
    if (!ready(fd, POLLIN, until)) return false;
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string text_of(const json::Value& node, std::string_view key) {
  const json::Value* v = json::find(node, key);
  auto t = v ? json::as_text(*v) : std::nullopt;
  return t ? std::string(*t) : std::string();
}

// Walks a container and its tiled and floating children; views are the containers with a
// process of their own.
void walk(const json::Value& node, bool scratchpad, Tree& tree, int depth) {
  if (depth > 100 || !node.is_object()) return;
  if (text_of(node, "type") == "workspace" && text_of(node, "name") == "__i3_scratch") scratchpad = true;
  const json::Value* pid = json::find(node, "pid");
  const json::Value* focused = json::find(node, "focused");
  bool is_focused = focused && json::as_bool(*focused).value_or(false);
  auto p = pid ? json::as_i64(*pid) : std::nullopt;
  if (p && *p > 0 && *p <= INT32_MAX) {
    View v;
    v.id = json::find(node, "id") ? json::as_i64(*json::find(node, "id")).value_or(0) : 0;
    v.pid = static_cast<std::int32_t>(*p);
    v.app_id = text_of(node, "app_id");
    v.title = text_of(node, "name");
    v.xwayland = text_of(node, "shell") == "xwayland";
    if (const json::Value* window = json::find(node, "window")) {
      auto w = json::as_i64(*window);
      if (v.xwayland && w && *w > 0 && *w <= UINT32_MAX) v.x_window = static_cast<std::uint32_t>(*w);
    }
    if (const json::Value* props = json::find(node, "window_properties")) {
      v.x_class = text_of(*props, "class");
      v.x_instance = text_of(*props, "instance");
    }
    v.focused = is_focused;
    v.scratchpad = scratchpad;
    tree.views.push_back(std::move(v));
  } else if (is_focused) {
    tree.focus_elsewhere = true;
  }
  for (std::string_view key : {"nodes", "floating_nodes"}) {
    const json::Value* children = json::find(node, key);
    if (!children || !children->is_array()) continue;
    for (const auto& child : *children) walk(child, scratchpad, tree, depth + 1);
  }
}

}  // namespace

const View* Tree::focused() const {
  for (const auto& v : views)
    if (v.focused) return &v;
  return nullptr;
}

std::optional<Tree> parse_tree(std::string_view text) {
  auto root = json::parse(text);
  if (!root || !root->is_object()) return std::nullopt;
  Tree tree;
  walk(*root, false, tree, 0);
  return tree;
}

std::optional<std::string> Ipc::call(std::uint32_t type, std::string_view payload) const {
  if (path_.empty()) return std::nullopt;
  sockaddr_un addr{};
  if (path_.size() >= sizeof(addr.sun_path)) return std::nullopt;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_.data(), path_.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  auto until = std::chrono::steady_clock::now() + WAIT;
  std::optional<std::string> answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    std::string message(MAGIC);
    auto put = [&](std::uint32_t n) { message.append(reinterpret_cast<const char*>(&n), sizeof(n)); };
    put(static_cast<std::uint32_t>(payload.size()));
    put(type);
    message.append(payload);
    char head[14];
    if (write_all(fd, message.data(), message.size(), until) && read_all(fd, head, sizeof(head), until) &&
        std::string_view(head, 6) == MAGIC) {
      std::uint32_t size = 0;
      std::uint32_t got_type = 0;
      std::memcpy(&size, head + 6, 4);
      std::memcpy(&got_type, head + 10, 4);
      if (got_type == type && size <= MAX_ANSWER) {
        std::string body(size, '\0');
        if (read_all(fd, body.data(), body.size(), until)) answer = std::move(body);
      }
    }
  }
  ::close(fd);
  return answer;
}

std::optional<Tree> Ipc::tree() const {
  auto text = call(GET_TREE, "");
  if (!text) return std::nullopt;
  return parse_tree(*text);
}

bool Ipc::command(std::string_view text) const {
  auto answer = call(RUN_COMMAND, text);
  if (!answer) return false;
  // One result per command: [{"success": true}, ...].
  auto results = json::parse(*answer);
  if (!results || !results->is_array() || results->empty()) return false;
  for (const auto& r : *results) {
    const json::Value* ok = json::find(r, "success");
    if (!ok || !json::as_bool(*ok).value_or(false)) return false;
  }
  return true;
}

}  // namespace wexa_platform::sway
