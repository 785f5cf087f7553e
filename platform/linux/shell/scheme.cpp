#include "platform/linux/shell/scheme.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/logs/log.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/url.hpp"
#include "core/sys/folders.hpp"
#include "core/sys/sys.hpp"

namespace wexa_platform::shell {

namespace {

// How often descriptors that libraries left inheritable are marked close-on-exec.
constexpr guint SEAL_EVERY_SECONDS = 5;
// The web view library's switch that leaves its system memory monitor off.
constexpr const char* MEMORY_MONITOR_SWITCH = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

void finish_not_found(WebKitURISchemeRequest* request, const char* why) {
  GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, e);
  g_error_free(e);
}

// The web view's own folders where its library would put them (its data and cache folders
// named after the program, below the XDG data and cache folders), but with the XDG values read
// by the base-directory rules: a relative value is ignored, where the library would take it
// as a folder below the current one.
WebKitWebContext* new_context() {
  const char* name = g_get_prgname() ? g_get_prgname() : "wexa";
  auto data = wexa_core::sys::base_folder(wexa_core::sys::Base::Data);
  auto cache = wexa_core::sys::base_folder(wexa_core::sys::Base::Cache);
  if (!data || !cache) return webkit_web_context_new();
  const std::string data_dir = (*data / name).string();
  const std::string cache_dir = (*cache / name).string();
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                      cache_dir.c_str(), "hsts-cache-directory", data_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

// The XDG variables with a relative value are dropped, and relative folders left out of the
// XDG lists, before the web view's processes start with this environment: the base-directory
// rules ignore them, where the libraries of those processes would take them as folders below
// the current one.
void drop_relative_xdg() {
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    if (value && *value != '/') ::unsetenv(name);
  }
  for (const char* name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    std::string kept;
    std::string_view rest(value);
    bool dropped = false;
    while (true) {
      auto colon = rest.find(':');
      std::string_view part = rest.substr(0, colon);
      if (!part.empty() && part.front() == '/') {
        if (!kept.empty()) kept += ':';
        kept += part;
      } else if (!part.empty()) {
        dropped = true;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (!dropped) continue;
    if (kept.empty())
      ::unsetenv(name);
    else
      ::setenv(name, kept.c_str(), 1);
  }
}

}  // namespace

Web::Web(const AppOptions& options) : options_(options), nonce_(wexa_app::shell::make_nonce()) {}

Web::~Web() {
  if (context_) g_object_unref(context_);
}

void Web::start(std::function<WebKitWebView*()> automated) {
  automated_ = std::move(automated);
  if (!options_.automation) ::unsetenv("WEBKIT_INSPECTOR_SERVER");
  drop_relative_xdg();
  // The web view's library watches the whole system's memory from this process with a thread
  // that reads /proc every second, for as long as the program runs, window or none. It reads
  // its switch once, as the context is made: on for that moment only, so that no program
  // started later (an app launched for the child, the settings) inherits it. The web
  // processes never see it and keep their own handling of their memory.
  const bool monitor_switched = std::getenv(MEMORY_MONITOR_SWITCH) != nullptr;
  if (!monitor_switched) ::setenv(MEMORY_MONITOR_SWITCH, "1", 1);
  context_ = new_context();
  if (!monitor_switched) ::unsetenv(MEMORY_MONITOR_SWITCH);
  webkit_web_context_register_uri_scheme(
      context_, "wexa",
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<Web*>(self)->serve(request); }, this, nullptr);
  // A web process starts with every descriptor of this process that is not close-on-exec;
  // the web view's library leaves some of its own so (its memory monitor's files, opened
  // on a thread of its own at any time): they are marked before each start, and every few
  // seconds for the processes started otherwise.
  g_signal_connect(context_, "initialize-web-extensions",
                   G_CALLBACK(+[](WebKitWebContext*, gpointer) { wexa_core::sys::seal_descriptors(); }), nullptr);
  g_timeout_add_seconds(
      SEAL_EVERY_SECONDS,
      +[](gpointer) -> gboolean {
        wexa_core::sys::seal_descriptors();
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "wexa");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "wexa");
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       static_cast<Web*>(self)->automation_started(session);
                     }),
                     this);
  }
}

void Web::automation_started(WebKitAutomationSession* session) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "wexa");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     auto* web = static_cast<Web*>(self);
                     return web->automated_ ? web->automated_() : nullptr;
                   }),
                   this);
}

WebKitWebView* Web::new_view(WebKitUserContentManager* content, bool automated) {
  // The view may start the web view's network process too (which has no signal of its own).
  wexa_core::sys::seal_descriptors();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                            content, "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
  if (!options_.trusted_ca.empty()) {
    g_signal_connect(
        view, "load-failed-with-tls-errors",
        G_CALLBACK(+[](WebKitWebView* v, gchar* uri, GTlsCertificate* cert, GTlsCertificateFlags,
                       gpointer self) -> gboolean { return static_cast<Web*>(self)->trust_own_ca(v, uri, cert); }),
        this);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, options_.automation ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  return view;
}

// ---- the shell's own scheme

void Web::serve(WebKitURISchemeRequest* request) {
  auto url = wexa_app::shell::parse_url(webkit_uri_scheme_request_get_uri(request));
  if (!url || !url->host || *url->host != "localhost") return finish_not_found(request, "not a page of the front end");
  std::string path = url->path.empty() ? "/" : url->path;
  if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
    path = decoded;
    g_free(decoded);
  }
  const auto& table = wexa_app::shell::embedded();
  const auto* asset = wexa_app::shell::lookup(table, path, [](std::string_view key) {
    wexa_app::logs::debug(LOG_TARGET, "asset not found", {{"key", key}});
  });
  std::optional<std::string> bytes = asset ? wexa_app::shell::inflate(*asset) : std::nullopt;
  if (!bytes) return finish_not_found(request, "asset not found");
  std::string_view type = wexa_app::shell::content_type(asset->key);
  auto* data = new std::string(std::move(*bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(
      data->data(), data->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, data);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (type == "text/html") {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                wexa_app::shell::policy(table, asset->key, nonce_).c_str());
  }
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "wexa://localhost");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

// ---- the build's own CA

// A page whose certificate the build's own CA signed for its host is allowed for that host
// and loaded again; any other TLS failure stays a failure.
gboolean Web::trust_own_ca(WebKitWebView* view, const char* uri, GTlsCertificate* cert) {
  GError* error = nullptr;
  GTlsDatabase* db = g_tls_file_database_new(options_.trusted_ca.c_str(), &error);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  bool ok = false;
  if (db && parsed && g_uri_get_host(parsed)) {
    const char* host = g_uri_get_host(parsed);
    int port = g_uri_get_port(parsed);
    GSocketConnectable* identity = g_network_address_new(host, static_cast<guint16>(port > 0 ? port : 443));
    GTlsCertificateFlags flags =
        g_tls_database_verify_chain(db, cert, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
                                    G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    g_object_unref(identity);
    if (!error && flags == 0) {
      webkit_web_context_allow_tls_certificate_for_host(context_, cert, host);
      webkit_web_view_load_uri(view, uri);
      ok = true;
    }
  }
  g_clear_error(&error);
  if (parsed) g_uri_unref(parsed);
  if (db) g_object_unref(db);
  return ok ? TRUE : FALSE;
}

}  // namespace wexa_platform::shell
