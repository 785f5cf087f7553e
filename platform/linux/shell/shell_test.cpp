// The desktop shell for real: GTK windows with WebKit views showing the embedded front end,
// on a private X server and D-Bus bus. What each window's page is handed when the program
// sends an event is read where the shell hands it over: this test program defines WebKit's
// call that runs a script in a page itself, writes down the script under its window's label
// (the window's role) and passes the call on to WebKit's own.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/time/testing/fake_clock.hpp"
#include "platform/linux/shell/application.hpp"
#include "platform/linux/testing/desktop.hpp"

namespace {

// Every script a page was handed, by window label, in order (main loop only).
std::map<std::string, std::vector<std::string>>& handed() {
  static std::map<std::string, std::vector<std::string>> scripts;
  return scripts;
}
std::function<void()> on_handed;

// How many reloads the shell asked for, and what the test does right after one (main loop).
int reloads = 0;
std::function<void(WebKitWebView*)> after_reload;

}  // namespace

extern "C" void webkit_web_view_evaluate_javascript(WebKitWebView* view, const char* script, gssize length,
                                                    const char* world_name, const char* source_uri,
                                                    GCancellable* cancellable, GAsyncReadyCallback callback,
                                                    gpointer user_data) {
  using Evaluate = void (*)(WebKitWebView*, const char*, gssize, const char*, const char*, GCancellable*,
                            GAsyncReadyCallback, gpointer);
  static const auto webkit = reinterpret_cast<Evaluate>(dlsym(RTLD_NEXT, "webkit_web_view_evaluate_javascript"));
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  const char* role = GTK_IS_WINDOW(top) ? gtk_window_get_role(GTK_WINDOW(top)) : nullptr;
  handed()[role ? role : "?"].emplace_back(script, length < 0 ? std::strlen(script) : static_cast<std::size_t>(length));
  if (on_handed) on_handed();
  webkit(view, script, length, world_name, source_uri, cancellable, callback, user_data);
}

extern "C" void webkit_web_view_reload(WebKitWebView* view) {
  using Reload = void (*)(WebKitWebView*);
  static const auto webkit = reinterpret_cast<Reload>(dlsym(RTLD_NEXT, "webkit_web_view_reload"));
  ++reloads;
  webkit(view);
  if (after_reload) after_reload(view);
}

namespace wexa_platform::shell {
namespace {

using namespace std::chrono_literals;
using wexa_app::shell::Answer;
using wexa_app::shell::Caller;
using wexa_app::shell::Desktop;
using wexa_app::shell::Reply;
using wexa_app::shell::WindowPlan;

// The names of this process's threads now.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

// The window of that label (its role), if it exists.
GtkWidget* window_of(const std::string& label) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    const char* role = gtk_window_get_role(GTK_WINDOW(l->data));
    if (role && label == role) found = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  return found;
}

bool shown(const std::string& label) {
  GtkWidget* w = window_of(label);
  return w && gtk_widget_get_visible(w);
}

// The front end's listener is reached by one event on the window: the event's name and its
// payload, the JSON text as the program wrote it.
std::string event_script(const std::string& event_json, const std::string& payload) {
  return "window.dispatchEvent(new CustomEvent('wexa:native',{detail:{event:" + event_json + ",payload:" + payload +
         "}}));";
}

// A view as the agent writes it: compact, keys sorted, text in UTF-8 as it stands.
constexpr const char* VIEW =
    R"({"child":{"displayName":"Mia Ölund"},"kind":"CHILD","paired":true,"removed":false,"rules":{"apps":[)"
    R"({"id":"a.b","label":"Tux \"Racer\" </script>","sec":120}],"updatedAt":null,"version":7},"rulesOff":false})";
// The same kind of text written loosely (white space, keys out of order, escapes): the page
// gets it compact, keys sorted, escapes resolved.
constexpr const char* LOOSE = R"( { "z" : [ true , null ], "a" : 1.5, "t" : "\u00e9\/\n" } )";
constexpr const char* LOOSE_COMPACT = R"({"a":1.5,"t":"é/\n","z":[true,null]})";

// A user's folders in the temporary home, for the shell about to run.
void use_home(const testing::TempDir& home) {
  for (const char* dir : {"data", "config", "cache", "state", "run"})
    std::filesystem::create_directories(home.path() / dir);
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home.path() / "run").c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
}

// The main window's web view, or none (main loop only).
WebKitWebView* main_view() {
  WebKitWebView* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* role = gtk_window_get_role(GTK_WINDOW(l->data));
    if (!role || std::strcmp(role, "main") != 0) continue;
    GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(l->data));
    GtkWidget* view = overlay ? gtk_bin_get_child(GTK_BIN(overlay)) : nullptr;
    if (view && WEBKIT_IS_WEB_VIEW(view)) found = WEBKIT_WEB_VIEW(view);
  }
  g_list_free(all);
  return found;
}

TEST(ShellEvents, OwnPagesGetEveryEventCompactAndAWindowsOwnOnceItGreets) {
  testing::TempDir home;
  use_home(home);
  // The web view library's memory monitor is the shell's to switch off, not the caller's.
  ::unsetenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR");
  testing::XServer x;
  testing::Bus bus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  std::atomic<Desktop*> desktop{nullptr};
  std::mutex mu;
  std::set<std::string> greeted;
  bool sent = false;
  // Windows that come up once their page has drawn: "late" (the front end's own page) and
  // "blank" (a page that never tells the shell). Whether each was shown when made, and when
  // the page of "late" started (its first call); when each came up.
  const auto ceiling = wexa_test::ceiling(15s);
  std::map<std::string, bool> shown_at_once;
  std::optional<bool> late_shown_when_started;
  std::chrono::steady_clock::time_point made;
  std::map<std::string, std::chrono::steady_clock::duration> came_up;
  std::function<void()> check_done;
  guint checking = 0;

  AppHooks hooks;
  std::vector<std::string> threads_at_setup;
  hooks.setup = [&](Desktop& d) -> std::expected<void, std::string> {
    desktop = &d;
    threads_at_setup = thread_names();
    // "block" holds what is sent to it alone until its page greets; "stranger" shows a page
    // of the scheme that the program does not count as its own.
    d.open_window(WindowPlan{.label = "block", .page = "/", .visible = false});
    d.open_window(WindowPlan{.label = "stranger", .page = "/?stranger", .visible = false});
    d.emit_to("block", "ask", R"("Game")");
    d.open_window(WindowPlan{.label = "late", .page = "/", .show_when_drawn = true});
    d.open_window(WindowPlan{.label = "blank", .page = "/?stranger", .show_when_drawn = true});
    made = std::chrono::steady_clock::now();
    for (const char* label : {"late", "blank"}) shown_at_once[label] = shown(label);
    // The pages' events, and both windows up.
    checking = g_timeout_add(
        20,
        +[](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_CONTINUE;
        },
        &check_done);
    g_timeout_add(
        static_cast<guint>(wexa_test::ceiling(90s).count()),
        +[](gpointer p) -> gboolean {
          static_cast<Desktop*>(p)->exit(2);
          return G_SOURCE_REMOVE;
        },
        &d);
    return {};
  };
  hooks.own_page = [](const std::string& url) {
    return url.starts_with("wexa://localhost/") && url.find("stranger") == std::string::npos;
  };
  // The page's calls, answered as an unpaired agent would before it starts.
  struct Pages final : wexa_app::shell::Commands {
    std::function<void(const wexa_app::shell::Call&, Reply)> body;
    void invoke(const wexa_app::shell::Call& call, Reply reply) override { body(call, std::move(reply)); }
  } pages;
  pages.body = [&](const wexa_app::shell::Call& call, Reply reply) {
    const Caller& caller = call.caller;
    const std::string command(call.name);
    if (command == "connect_hello") {
      std::lock_guard lock(mu);
      greeted.insert(caller.window);
      if (!sent && greeted.contains("main") && greeted.contains("block")) {
        sent = true;
        desktop.load()->emit("agent", "{\"broken\":");
        desktop.load()->emit("agent", LOOSE);
        desktop.load()->emit("agent", VIEW);
        // A text marked canonical is handed on as it stands (this one even with its white
        // space); one that is not JSON reaches no page either.
        desktop.load()->emit_canonical("agent", "{\"broken\":");
        desktop.load()->emit_canonical("agent", LOOSE);
      }
    }
    // What the front end asks before it starts, answered as an unpaired agent would.
    if (command == "app_config" && caller.window == "late" && !late_shown_when_started)
      late_shown_when_started = shown("late");
    if (command == "app_config") {
      return reply(Answer::value(R"({"build":"1","diagnostics":false,"engineUrl":"https://127.0.0.1:9",)"
                                 R"("platform":"linux","version":"1.0.0","websiteUrl":"https://wexa.app"})"));
    }
    if (command == "agent_state") return reply(Answer::value("{}"));
    reply(Answer::reject("not in this test"));
  };
  hooks.commands = &pages;
  bool handed_all = false;
  on_handed = [&] { handed_all = handed()["main"].size() == 3 && handed()["block"].size() == 4; };
  check_done = [&] {
    for (const char* label : {"late", "blank"}) {
      if (!came_up.contains(label) && shown(label)) came_up[label] = std::chrono::steady_clock::now() - made;
    }
    if (handed_all && came_up.size() == 2) desktop.load()->exit(0);
  };
  AppOptions options;
  options.teardown_seconds = 0;
  options.drawn_ceiling = ceiling;
  options.data_folder = home.path() / "store";

  RunEnd end = run(std::move(hooks), std::move(options));
  on_handed = nullptr;
  if (checking) g_source_remove(checking);
  EXPECT_FALSE(end.cannot_start);
  EXPECT_FALSE(end.setup_failed);
  EXPECT_EQ(end.code, 0) << "the pages did not get their events in time";

  const std::string agent = R"("agent")";
  std::map<std::string, std::vector<std::string>> expected{
      {"main", {event_script(agent, LOOSE_COMPACT), event_script(agent, VIEW), event_script(agent, LOOSE)}},
      {"block",
       {event_script(R"("ask")", R"("Game")"), event_script(agent, LOOSE_COMPACT), event_script(agent, VIEW),
        event_script(agent, LOOSE)}},
  };
  EXPECT_EQ(handed()["main"], expected["main"]);
  EXPECT_EQ(handed()["block"], expected["block"]);
  EXPECT_TRUE(handed()["stranger"].empty());

  // Neither came up when made; "late" was still hidden when its page started, and came up
  // once the page had drawn, before the ceiling; "blank" came up at the ceiling.
  EXPECT_EQ(shown_at_once, (std::map<std::string, bool>{{"blank", false}, {"late", false}}));
  EXPECT_EQ(late_shown_when_started, std::optional<bool>(false));
  ASSERT_TRUE(came_up.contains("late") && came_up.contains("blank"));
  EXPECT_LT(came_up["late"], ceiling);
  EXPECT_GE(came_up["blank"], ceiling);

  // With the web views made and their pages shown, no thread of this process polls the
  // system's memory, and the switch that turned it off is not left for programs started
  // from here.
  EXPECT_THAT(threads_at_setup, ::testing::Not(::testing::Contains("PressureMonitor")));
  EXPECT_THAT(thread_names(), ::testing::Not(::testing::Contains("PressureMonitor")));
  EXPECT_EQ(std::getenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"), nullptr);
}

// The main window's web process ended, over and over, on a clock that stands still unless
// the test moves it: the page is reloaded; a reload whose process ends before its page came
// has the view made anew; the fourth end within a minute waits (however long the test waits)
// until the clock has moved on a minute.
TEST(ShellRevival, AnEndedWebProcessBringsThePageBackAtMostThreeTimesAMinute) {
  testing::TempDir home;
  use_home(home);
  testing::XServer x;
  testing::Bus bus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  auto clock = std::make_shared<wexa_core::time::FakeClock>();

  std::atomic<Desktop*> desktop{nullptr};
  int hellos = 0;  // the main page's greetings (main loop)
  WebKitWebView* first = nullptr;
  WebKitWebView* second = nullptr;
  int reloads_at_second = -1, reloads_before_the_minute = -1, hellos_before_the_minute = -1;

  AppHooks hooks;
  hooks.setup = [&](Desktop& d) -> std::expected<void, std::string> {
    desktop = &d;
    g_timeout_add(
        static_cast<guint>(wexa_test::ceiling(90s).count()),
        +[](gpointer p) -> gboolean {
          static_cast<Desktop*>(p)->exit(2);
          return G_SOURCE_REMOVE;
        },
        &d);
    return {};
  };
  hooks.own_page = [](const std::string& url) { return url.starts_with("wexa://localhost/"); };
  // Each greeting of the main page takes the next step, on the main loop.
  auto greeted = [&] {
    ++hellos;
    WebKitWebView* view = main_view();
    ASSERT_NE(view, nullptr);
    if (hellos == 1) {
      // The first reload's process ends at once, before its page can come.
      first = view;
      after_reload = [](WebKitWebView* v) {
        after_reload = nullptr;
        webkit_web_view_terminate_web_process(v);
      };
      webkit_web_view_terminate_web_process(view);
    } else if (hellos == 2) {
      second = view;
      reloads_at_second = reloads;
      webkit_web_view_terminate_web_process(view);
    } else if (hellos == 3) {
      // Three revivals within the minute so far: the next waits.
      webkit_web_view_terminate_web_process(view);
      g_timeout_add(
          3000,
          +[](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
          },
          new std::function<void()>([&] {
            reloads_before_the_minute = reloads;
            hellos_before_the_minute = hellos;
            clock->advance(60s);
          }));
    } else {
      desktop.load()->exit(0);
    }
  };
  struct Pages final : wexa_app::shell::Commands {
    std::function<void(const wexa_app::shell::Call&, Reply)> body;
    void invoke(const wexa_app::shell::Call& call, Reply reply) override { body(call, std::move(reply)); }
  } pages;
  pages.body = [&](const wexa_app::shell::Call& call, Reply reply) {
    const std::string command(call.name);
    if (command == "connect_hello" && call.caller.window == "main") desktop.load()->post(greeted);
    if (command == "app_config") {
      return reply(Answer::value(R"({"build":"1","diagnostics":false,"engineUrl":"https://127.0.0.1:9",)"
                                 R"("platform":"linux","version":"1.0.0","websiteUrl":"https://wexa.app"})"));
    }
    if (command == "agent_state") return reply(Answer::value("{}"));
    reply(Answer::reject("not in this test"));
  };
  hooks.commands = &pages;
  AppOptions options;
  options.teardown_seconds = 0;
  options.data_folder = home.path() / "store";
  options.clock = clock;
  reloads = 0;

  RunEnd end = run(std::move(hooks), std::move(options));
  after_reload = nullptr;
  EXPECT_EQ(end.code, 0) << "the page did not come back each time (greetings: " << hellos << ")";
  EXPECT_EQ(hellos, 4);
  // The first revival reloaded; its process ended before the page came, so the second made
  // the view anew; the third reloaded that one.
  EXPECT_EQ(reloads_at_second, 1);
  EXPECT_NE(first, second);
  // The fourth waited for the clock, then reloaded.
  EXPECT_EQ(reloads_before_the_minute, 2);
  EXPECT_EQ(hellos_before_the_minute, 3);
  EXPECT_EQ(reloads, 3);
}
}  // namespace
}  // namespace wexa_platform::shell
