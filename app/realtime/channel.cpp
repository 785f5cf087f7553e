// One session of the real-time channel: ticket, connection, TLS, WebSocket handshake and the
// reading loop. Everything runs on the channel's own thread through a private io_context
// driven in short runs, so every wait has a deadline on the uptime clock, and a read in
// progress is never cancelled by a check: a frame is never cut in half.
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "app/engine/engine.hpp"
#include "app/realtime/hooks.hpp"
#include "app/realtime/realtime.hpp"
#include "core/json/value.hpp"

namespace wexa_app::realtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = wexa_core::json;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// The io_contexts of the sessions that run now, for wake().
std::mutex live_mu;
std::set<asio::io_context*> live;

class Runner {
 public:
  explicit Runner(const Setup& s) : s_(s) {
    std::lock_guard lock(live_mu);
    live.insert(&io_);
  }
  ~Runner() {
    std::lock_guard lock(live_mu);
    live.erase(&io_);
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  Clock::time_point now() const { return s_.now ? s_.now() : Clock::now(); }
  const Limits& limits() const { return s_.limits; }
  asio::io_context& io() { return io_; }

  // Runs handlers until done is set or the deadline has passed; whether done was set.
  bool until(const bool& done, Clock::time_point deadline) {
    while (!done) {
      auto left = deadline - now();
      if (left <= Clock::duration::zero()) return false;
      run_for(std::min<Clock::duration>(left, s_.limits.read));
    }
    return true;
  }
  // Runs handlers for at most d, returning early when no work is left.
  void run_for(Clock::duration d) {
    io_.restart();
    io_.run_for(d);
  }
  // Runs one handler (a step of a read, a wake()) or waits at most d for one. A handler
  // queued before the call runs in it, so a wake() is never lost. The wait is a timer, so
  // the thread sleeps all of it (io_context's own timed runs wake every second).
  void run_one_for(Clock::duration d) {
    timer_.expires_after(std::max<Clock::duration>(d, Clock::duration::zero()));
    timer_.async_wait([](error_code) {});
    io_.restart();
    io_.run_one();
    // The cancelled wait's handler runs now: left queued, it would end the next call's
    // wait at once, and that call's cancel would queue another, and so on.
    timer_.cancel();
    io_.restart();
    io_.poll();
  }
  // Lets every cancelled operation finish, so no handler outlives its locals.
  void drain() {
    timer_.cancel();
    io_.restart();
    io_.run();
  }

 private:
  const Setup& s_;
  asio::io_context io_;
  asio::steady_timer timer_{io_};  // made after io_, gone before it
};

// The host as the resolver and the certificate check want it: an IPv6 literal without brackets.
std::string bare_host(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool is_ip_literal(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Tries the resolved addresses in order, each with the connect limit; the first that
// connects is used.
bool connect(Runner& r, tcp::socket& socket, const Target& t) {
  tcp::resolver resolver(r.io());
  error_code ec;
  auto addresses = resolver.resolve(bare_host(t.host), std::to_string(t.port), ec);
  if (ec) return false;
  for (const auto& entry : addresses) {
    // The socket is made here, close-on-exec from the start: a process started meanwhile
    // (a web view's, the self-test's) must not keep the channel open after we close it.
    // Asio would make it inheritable.
    const auto protocol = entry.endpoint().protocol();
    int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) continue;
    socket.assign(protocol, fd, ec);
    if (ec) {
      ::close(fd);
      continue;
    }
    bool done = false;
    error_code result;
    socket.async_connect(entry.endpoint(), [&](error_code e) {
      result = e;
      done = true;
    });
    bool finished = r.until(done, r.now() + r.limits().connect);
    if (finished && !result) return true;
    socket.close(ec);
    r.drain();
  }
  return false;
}

// The connected part of a session: handshake and the reading loop over a plain or TLS stream.
template <class Stream>
void converse(Runner& r, websocket::stream<Stream>& ws, const Target& t, std::uint64_t& attempt, engine::Engine& engine,
              agent::Hooks& hooks) {
  auto cut = [&] {
    error_code ec;
    beast::get_lowest_layer(ws).close(ec);
    r.drain();
  };

  bool done = false;
  error_code result;
  ws.async_handshake(t.authority, t.path, [&](error_code e) {
    result = e;
    done = true;
  });
  if (!r.until(done, r.now() + r.limits().connect) || result) return cut();

  attempt = 1;
  hooks.connected();
  Clock::time_point last = r.now();
  ws.control_callback([&](websocket::frame_type, beast::string_view) { last = r.now(); });
  auto language = [&] { return engine.language(); };

  beast::flat_buffer buffer;
  bool reading = false;
  bool read_done = false;
  for (;;) {
    if (!reading) {
      reading = true;
      read_done = false;
      ws.async_read(buffer, [&](error_code e, std::size_t) {
        result = e;
        read_done = true;
      });
    }
    // An idle connection sleeps until a frame arrives, the silence limit is reached or the
    // pairing ends (wake()); nothing else needs it.
    r.run_one_for(std::min<Clock::duration>(r.limits().read, last + r.limits().silence - r.now()));
    if (read_done) {
      reading = false;
      if (result) return cut();  // a close from the service, a reset, a protocol error
      last = r.now();
      if (ws.got_text()) {
        if (auto message = json::parse(beast::buffers_to_string(buffer.data()))) dispatch(*message, hooks, language);
      }
      buffer.consume(buffer.size());
      continue;
    }
    if (r.now() - last > r.limits().silence) return cut();  // no close frame: the peer is gone
    if (!engine.paired()) {
      bool closed = false;
      ws.async_close(websocket::close_reason{}, [&](error_code) { closed = true; });
      r.until(closed, r.now() + r.limits().connect);
      return cut();
    }
  }
}

}  // namespace

void wake() {
  std::lock_guard lock(live_mu);
  for (asio::io_context* io : live) asio::post(*io, [] {});
}

engine::Outcome<void> session(std::uint64_t& attempt, const Setup& s) {
  engine::Engine& engine = s.engine ? *s.engine : *engine::ENGINE;
  auto ticket = engine.call(TICKET_PATH, json::Value::object());
  if (!ticket) return std::unexpected(ticket.error());
  std::string_view path;
  if (const json::Value* p = json::find(*ticket, "path"))
    if (auto text = json::as_text(*p)) path = *text;
  auto place = target(engine.base(), path);  // an empty or missing path is refused here
  if (!place) return std::unexpected(place.error());

  Runner r(s);
  tcp::socket socket(r.io());
  if (!connect(r, socket, *place)) return {};

  if (!place->tls) {
    websocket::stream<tcp::socket> ws(std::move(socket));
    converse(r, ws, *place, attempt, engine, *s.hooks);
    return {};
  }

  asio::ssl::context tls(asio::ssl::context::tls_client);
  error_code ec;
  if (s.ca_file.empty())
    tls.set_default_verify_paths(ec);
  else
    tls.load_verify_file(s.ca_file, ec);
  if (ec) return {};
  tls.set_verify_mode(asio::ssl::verify_peer);

  std::string host = bare_host(place->host);
  websocket::stream<asio::ssl::stream<tcp::socket>> ws(std::move(socket), tls);
  SSL* ssl = ws.next_layer().native_handle();
  // Names are checked against the certificate's DNS names, literals against its IP addresses.
  // A literal address is never sent as the server name (TLS allows only host names there).
  if (is_ip_literal(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) return {};
  } else {
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) return {};
  }

  bool done = false;
  error_code result;
  ws.next_layer().async_handshake(asio::ssl::stream_base::client, [&](error_code e) {
    result = e;
    done = true;
  });
  if (!r.until(done, r.now() + s.limits.connect) || result) {
    beast::get_lowest_layer(ws).close(ec);
    r.drain();
    return {};
  }
  converse(r, ws, *place, attempt, engine, *s.hooks);
  return {};
}

}  // namespace wexa_app::realtime
