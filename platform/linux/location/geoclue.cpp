#include "platform/linux/location/geoclue.hpp"

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace wexa_platform::location {

namespace {

constexpr const char* SERVICE = "org.freedesktop.GeoClue2";
constexpr const char* MANAGER_PATH = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* MANAGER = "org.freedesktop.GeoClue2.Manager";
constexpr const char* CLIENT = "org.freedesktop.GeoClue2.Client";
constexpr const char* LOCATION = "org.freedesktop.GeoClue2.Location";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";
constexpr guint STREET_LEVEL = 6;  // GeoClue's accuracy level for about 100 m
constexpr int CALL_TIMEOUT_MS = 25'000;

enum : int { GRANTED = 0, DENIED = 1, NOT_ASKED = 2 };

}  // namespace

// Touched only on the main context.
struct GeoClue::State {
  bool created = false;
  bool stopped = false;
  int permission = NOT_ASKED;
  std::optional<Position> fix;
  GDBusConnection* bus = nullptr;
  std::string client;
  guint signal = 0;

  ~State() {
    if (bus) g_object_unref(bus);
  }
};

namespace {

using State = GeoClue::State;
using Holder = std::shared_ptr<State>;

// A shared_ptr on the heap for a C callback's user data; taken back (and freed) by the callback.
gpointer hold(const Holder& s) { return new Holder(s); }
Holder take(gpointer p) {
  auto* h = static_cast<Holder*>(p);
  Holder s = std::move(*h);
  delete h;
  return s;
}

// The reply of an asynchronous call, or nullptr (with the error dropped).
GVariant* finish(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (error) g_error_free(error);
  return reply;
}

void call(State& s, const char* path, const char* iface, const char* method, GVariant* args, const GVariantType* type,
          GAsyncReadyCallback done, gpointer data) {
  g_dbus_connection_call(s.bus, SERVICE, path, iface, method, args, type, G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS,
                         nullptr, done, data);
}

void deny(State& s) {
  s.permission = DENIED;
  s.fix.reset();
}

void on_position(GObject* source, GAsyncResult* result, gpointer data) {
  Holder s = take(data);
  GVariant* reply = finish(source, result);
  if (!reply || s->stopped) {
    if (reply) g_variant_unref(reply);
    return;
  }
  GVariant* all = g_variant_get_child_value(reply, 0);
  Position p;
  bool lat = g_variant_lookup(all, "Latitude", "d", &p.lat);
  bool lng = g_variant_lookup(all, "Longitude", "d", &p.lng);
  bool acc = g_variant_lookup(all, "Accuracy", "d", &p.accuracy);
  guint64 sec = 0, usec = 0;
  bool at = g_variant_lookup(all, "Timestamp", "(tt)", &sec, &usec);
  p.at = static_cast<double>(sec) + static_cast<double>(usec) / 1e6;
  g_variant_unref(all);
  g_variant_unref(reply);
  // A negative accuracy means no fix.
  if (lat && lng && acc && at && p.accuracy >= 0) s->fix = p;
}

void fetch(const Holder& s, const char* path) {
  if (!path || std::string_view(path) == "/") return;
  call(*s, path, PROPERTIES, "GetAll", g_variant_new("(s)", LOCATION), G_VARIANT_TYPE("(a{sv})"), on_position, hold(s));
}

void on_current(GObject* source, GAsyncResult* result, gpointer data) {
  Holder s = take(data);
  GVariant* reply = finish(source, result);
  if (!reply) return;
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  if (boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_OBJECT_PATH)) fetch(s, g_variant_get_string(boxed, nullptr));
  if (boxed) g_variant_unref(boxed);
  g_variant_unref(reply);
}

void on_updated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                gpointer data) {
  const Holder& s = *static_cast<Holder*>(data);
  if (s->stopped) return;
  const char* old_path = nullptr;
  const char* new_path = nullptr;
  g_variant_get(params, "(&o&o)", &old_path, &new_path);
  fetch(s, new_path);
}

void on_started(GObject* source, GAsyncResult* result, gpointer data) {
  Holder s = take(data);
  GVariant* reply = finish(source, result);
  if (!reply) {
    deny(*s);
    return;
  }
  g_variant_unref(reply);
  s->permission = GRANTED;
  call(*s, s->client.c_str(), PROPERTIES, "Get", g_variant_new("(ss)", CLIENT, "Location"), G_VARIANT_TYPE("(v)"),
       on_current, hold(s));
}

void set(State& s, const char* name, GVariant* value) {
  call(s, s.client.c_str(), PROPERTIES, "Set", g_variant_new("(ssv)", CLIENT, name, value), nullptr, nullptr, nullptr);
}

void on_client(GObject* source, GAsyncResult* result, gpointer data) {
  Holder s = take(data);
  GVariant* reply = finish(source, result);
  if (!reply) {
    deny(*s);
    return;
  }
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  s->client = path ? path : "";
  g_variant_unref(reply);
  s->signal = g_dbus_connection_signal_subscribe(s->bus, SERVICE, CLIENT, "LocationUpdated", s->client.c_str(), nullptr,
                                                 G_DBUS_SIGNAL_FLAGS_NONE, on_updated, new Holder(s),
                                                 [](gpointer p) { delete static_cast<Holder*>(p); });
  // One connection keeps the order of its calls: the settings arrive before Start.
  set(*s, "DesktopId", g_variant_new_string(DESKTOP_ID));
  set(*s, "DistanceThreshold", g_variant_new_uint32(DISTANCE_THRESHOLD_M));
  set(*s, "RequestedAccuracyLevel", g_variant_new_uint32(STREET_LEVEL));
  call(*s, s->client.c_str(), CLIENT, "Start", nullptr, nullptr, on_started, hold(s));
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  Holder s = take(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (error) g_error_free(error);
  if (!bus) {
    deny(*s);
    return;
  }
  s->bus = bus;
  call(*s, MANAGER_PATH, MANAGER, "GetClient", nullptr, G_VARIANT_TYPE("(o)"), on_client, hold(s));
}

// The reading as the state holds it now.
Reading reading(const State& s) { return Reading{s.permission, s.permission == GRANTED ? s.fix : std::nullopt}; }

// A read waiting for the client's "Active" property.
struct ActiveRead {
  Holder s;
  std::function<void(Reading)> reply;
};

void on_active(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ActiveRead> r(static_cast<ActiveRead*>(data));
  GVariant* reply = finish(source, result);
  bool active = false;
  if (reply) {
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    if (boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN)) active = g_variant_get_boolean(boxed) != 0;
    if (boxed) g_variant_unref(boxed);
    g_variant_unref(reply);
  }
  // GeoClue stops a client whose access was taken away (or forgets it when it restarts): from
  // then on no fix comes, and the access is no longer granted.
  if (!active && !r->s->stopped && r->s->permission == GRANTED) deny(*r->s);
  r->reply(reading(*r->s));
}

// Runs f(state) on the default main context, later (never at once on the caller's thread).
template <class F>
void post(const Holder& s, F f) {
  struct Task {
    Holder s;
    F f;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* t = static_cast<Task*>(p);
        t->f(t->s);
        return G_SOURCE_REMOVE;
      },
      new Task{s, std::move(f)}, [](gpointer p) { delete static_cast<Task*>(p); });
}

}  // namespace

GeoClue::GeoClue() : state_(std::make_shared<State>()) {}

GeoClue::~GeoClue() {
  post(state_, [](const Holder& s) {
    s->stopped = true;
    if (s->bus && s->signal) g_dbus_connection_signal_unsubscribe(s->bus, s->signal);
    s->signal = 0;
    if (s->bus && !s->client.empty() && s->permission == GRANTED)
      call(*s, s->client.c_str(), CLIENT, "Stop", nullptr, nullptr, nullptr, nullptr);
  });
}

void GeoClue::start() {
  post(state_, [](const Holder& s) {
    if (s->created) return;
    s->created = true;
    g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, on_bus, hold(s));
  });
}

void GeoClue::read(std::function<void(Reading)> reply) {
  post(state_, [reply = std::move(reply)](const Holder& s) mutable {
    if (!s->created) return reply(Reading{NOT_ASKED, std::nullopt});
    // A granted access is read again: GeoClue may have stopped the client since.
    if (s->permission == GRANTED && s->bus && !s->client.empty()) {
      call(*s, s->client.c_str(), PROPERTIES, "Get", g_variant_new("(ss)", CLIENT, "Active"), G_VARIANT_TYPE("(v)"),
           on_active, new ActiveRead{s, std::move(reply)});
      return;
    }
    reply(reading(*s));
  });
}

}  // namespace wexa_platform::location
