/*
 * Checks the steps that turn an error or log record into the text sent to the report service:
 * scrubbing private words, reading stack texts into frames, building the event, parsing the DSN
 * and writing the envelope, then the batching of log records. The steps are called directly and
 * their results compared in memory, so no test here sends a report. Stack texts go into frames()
 * and come back innermost last; error chains go through report_chain(), whose event
 * event_envelope() then writes out. What the tests share is the process environment (HOME, USER
 * and the stack switch), which Env changes and restores.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/diag/diag.hpp"
#include "app/diag/internal.hpp"
#include "app/logs/sinks.hpp"
#include "tests/fake_report/fake_report.hpp"

namespace wexa_app::diag {
namespace {

using nlohmann::json;

// Sets environment variables for one test and puts the old values back.
class Env {
 public:
  // A null value unsets the variable. The old value is copied into a string before setenv or
  // unsetenv runs, because the pointer from getenv may not survive the change. Each call adds an
  // entry, also for a name that was set before.
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Undone newest first, so that a name set twice ends at its first saved value. With USER set to
  // "ab" and then unset, the last entry holds "ab" and the earlier one the real value; going
  // forwards would leave "ab" behind for later tests.
  ~Env() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  // Name and old value; nullopt means the variable did not exist and must be unset again, which is
  // not the same as being empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct Case {
  std::string in;
  std::string out;
};

// HOME and USER are fixed first because the results depend on them: "kiddo" becomes <user> only
// while it is the user name. Each input is a whole text, so a case also pins what happens to the
// words and blanks around the match.
TEST(Scrub, Rules) {
  Env env;
  env.set("HOME", "/home/kiddo");
  env.set("USER", "kiddo");
  // Both sides of the length limit: an unbroken run of 31 characters stays, one of 32 becomes
  // "***".
  const std::string t31(31, 'a'), t32(32, 'a');
  const Case cases[] = {
      {"x " + t31 + " y", "x " + t31 + " y"},
      {"x " + t32 + " y", "x *** y"},
      {"Basic   abcdefgh", "Basic ***"},
      {"Basic abcdefg", "Basic abcdefg"},
      {"basic:abcdefgh", "basic:abcdefgh"},  // only blanks keep the scheme
      {"Authorization: Bearer abcdefghij", "Authorization: Bearer <redacted>"},
      {"hello \"Anna Schmidt\" there", "hello <redacted> there"},
      {"it's 'quoted' text", "it<redacted>quoted' text"},
      {"curly \u201Csmart name\u201D and \u2018x\u2019", "curly <redacted> and <redacted>"},
      {"open \" never closed", "open \" never closed"},
      {"empty \"\" stays", "empty \"\" stays"},
      {"read /etc/passwd now", "read <redacted> now"},
      {"C:\\Users\\x", "<redacted>"},
      {"a=b and c", "<redacted> and c"},
      {"password: hunter2 more", "password: <redacted> more"},
      {"TOKEN abc def", "TOKEN <redacted> def"},
      {"eyJhbGci.x", "<redacted>"},
      {"line\none\ttwo  three\r\n", "line one two three"},
      {"a\u00A0b\u3000c", "a b c"},  // Unicode white space
      {"mail kid.name+x@example.co.uk. now", "mail <email>. now"},
      {"\u00FC@b\u00FCcher.de", "<email>"},  // letters of any script
      {"x@localhost and @example.org and a@.org", "<redacted> and <redacted> and <redacted>"},
      {"in /home/kiddo/docs", "in <redacted>"},
      {"user kiddo here", "user <user> here"},
      {"", ""},
  };
  // The input is printed on a failure because the loop sets no trace, and EXPECT lets the
  // remaining cases run.
  for (const auto& c : cases) EXPECT_EQ(scrub(c.in), c.out) << c.in;
}

// A two-letter user name is too short to replace: it would also strike ordinary text. The second
// half has both variables unset, where scrub() must still work and leave plain words as they are.
TEST(Scrub, ShortHomeAndUserAreLeftAlone) {
  Env env;
  env.set("HOME", "/");
  env.set("USER", "ab");
  EXPECT_EQ(scrub("ab is here"), "ab is here");
  env.set("USER", nullptr);
  env.set("HOME", nullptr);
  EXPECT_EQ(scrub("nobody"), "nobody");
}

// Writes n frames in the two-line native form, a numbered name and then its place. Frame i lies on
// source line i + 1, so frame 0 reads "0: frame0" and "at /src/app/f0.rs:1:5".
std::string native_stack(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += "  " + std::to_string(i) + ": frame" + std::to_string(i) + "\n";
    s += "             at /src/app/f" + std::to_string(i) + ".rs:" + std::to_string(i + 1) + ":5\n";
  }
  return s;
}

// Of 80 frames the first 50 of the text, 0 to 49, are kept and then turned round, so frame49 comes
// first and frame0 last. Cutting after the turn would lose the innermost frames, where the error
// happened. The place keeps only the file's base name, and a name without one of the program's own
// prefixes is not in_app.
TEST(Frames, NativeStackKeepsFiftyInnermostOutermostFirst) {
  json f = frames(native_stack(80));
  ASSERT_EQ(f.size(), 50u);
  EXPECT_EQ(f.front()["function"], "frame49");
  EXPECT_EQ(f.back()["function"], "frame0");
  EXPECT_EQ(f.back()["filename"], "f0.rs");
  EXPECT_EQ(f.back()["lineno"], 1);
  EXPECT_EQ(f.back()["in_app"], false);
}

TEST(Frames, NamesAndPlaces) {
  std::string stack =
      "   0: wexa_app::diag::report_error::h0123456789abcdef\n"
      "             at /src/app/diag/report.rs:42:7\n"
      "   1: std::rt::lang_start::h0123456789abcde\n"  // 15 characters: kept
      "             at main.rs:9\n"
      "   2: wexa_core::x\n"
      "             at no-line-here\n"
      "             at x.rs:notanumber\n"
      "  +3: third\n"
      "noise line\n";
  // Four numbered lines give four frames, in reverse, so f[3] is frame 0. The "+3" still counts as
  // a frame number, and the unnumbered noise line is skipped because it is neither a frame nor a
  // place.
  json f = frames(stack);
  ASSERT_EQ(f.size(), 4u);
  // The suffix "::h" with 16 hex digits is cut from the name; the next frame has only 15 and keeps
  // it. The whole object is compared, so an extra key would fail too.
  EXPECT_EQ(
      f[3],
      json(
          {{"function", "wexa_app::diag::report_error"}, {"in_app", true}, {"filename", "report.rs"}, {"lineno", 42}}));
  EXPECT_EQ(f[2], json({{"function", "std::rt::lang_start::h0123456789abcde"},
                        {"in_app", false},
                        {"filename", "main.rs"},
                        {"lineno", 9}}));
  // Neither place line under this frame ends in a usable line number, so the frame has no filename
  // and no lineno at all, rather than an empty or zero one.
  EXPECT_EQ(f[1], json({{"function", "wexa_core::x"}, {"in_app", true}}));
  EXPECT_EQ(f[0], json({{"function", "third"}, {"in_app", false}}));
}

// Windows line ends and trailing blanks reach us from pasted or foreign stack texts: the hash
// suffix still goes, and the name keeps no blank.
TEST(Frames, HashSuffixGoesBeforeTrailingBlanksAndCarriageReturns) {
  std::string stack =
      "   0: wexa_app::one::h0123456789abcdef\r\n"
      "             at one.rs:1:1\r\n"
      "   1: wexa_app::two::h0123456789abcdef  \n"
      "   2: wexa_app::three::h0123456789abcdef\t \r\n";
  json f = frames(stack);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[2]["function"], "wexa_app::one");
  // The place line ends in a carriage return as well, and its line number must still be read.
  EXPECT_EQ(f[2]["lineno"], 1);
  EXPECT_EQ(f[1]["function"], "wexa_app::two");
  EXPECT_EQ(f[0]["function"], "wexa_app::three");
}

// Without any numbered frame, each line becomes a frame, with its text as the function and its
// indent removed. No in_app, filename or lineno is made up for it. The order and the limit are
// those of native stacks: of 70 lines, line0 to line49 stay and line0 ends up last.
TEST(Frames, FrontEndStackLines) {
  std::string stack = "Error: boom\n    at render (app.js:10:5)\n    at main (app.js:1:1)";
  json f = frames(stack);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], json({{"function", "at main (app.js:1:1)"}}));
  EXPECT_EQ(f[2], json({{"function", "Error: boom"}}));
  std::string many;
  for (int i = 0; i < 70; ++i) many += "line" + std::to_string(i) + "\n";
  json g = frames(many);
  ASSERT_EQ(g.size(), 50u);
  EXPECT_EQ(g.front()["function"], "line49");
  EXPECT_EQ(g.back()["function"], "line0");
}

namespace probe {
// A function of the program's own whose frame must show up with its source place.
[[gnu::noinline]] std::string own_stack() { return trace_text(*capture(0)); }
}  // namespace probe

// Ties two formats together: frames() must be able to read what trace_text() writes. The line
// number is only required to be positive, so that edits above the probe do not break the test.
TEST(Frames, OwnStacksAreSymbolised) {
  json f = frames(probe::own_stack());
  ASSERT_FALSE(f.empty());
  const json& inner = f.back();  // the innermost frame is the probe itself
  EXPECT_TRUE(inner["function"].get<std::string>().starts_with("wexa_app::diag::")) << inner.dump();
  EXPECT_EQ(inner["in_app"], true);
  EXPECT_EQ(inner["filename"], "diag_test.cpp");
  EXPECT_GT(inner["lineno"].get<int>(), 0);
}

// True for exactly 32 lowercase hex digits; uppercase is refused. The type is checked first
// because get<std::string>() throws on any other JSON type.
bool hex32(const json& v) {
  if (!v.is_string() || v.get<std::string>().size() != 32) return false;
  for (char c : v.get<std::string>()) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The event lists the chain root cause first, the reverse of AppError::layers(). Here values[0] is
// "no such file" and values[2] the outermost context. Only the last value carries the stack.
TEST(Events, ChainOfThreeLayers) {
  AppError e("starting the engine", AppError("reading the vault: /home/x/v", AppError("no such file")));
  // The same error is reported twice, and only what depends on critical may differ: the level, the
  // critical tag and "handled", which is its opposite.
  for (bool critical : {false, true}) {
    json ev = report_chain(e, critical, "shell");
    const json& values = ev["exception"]["values"];
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0]["type"], "Error");
    EXPECT_EQ(values[0]["value"], "no such file");
    EXPECT_EQ(values[1]["type"], "Context");
    EXPECT_EQ(values[1]["value"], "reading the vault: <redacted>");
    EXPECT_EQ(values[2]["type"], "Context");
    EXPECT_EQ(values[2]["value"], "starting the engine");
    for (const auto& v : values) {
      EXPECT_EQ(v["mechanism"], json({{"type", "chained"}, {"handled", !critical}}));
    }
    EXPECT_FALSE(values[0].contains("stacktrace"));
    EXPECT_FALSE(values[1].contains("stacktrace"));
    ASSERT_TRUE(values[2].contains("stacktrace"));
    EXPECT_FALSE(values[2]["stacktrace"]["frames"].empty());
    EXPECT_EQ(ev["contexts"]["chain"]["layers"], 3);
    // The joined text runs outermost first, unlike the values above. The path is scrubbed here
    // too, while the ": " between the layers stays.
    EXPECT_EQ(ev["contexts"]["chain"]["report"], "starting the engine: reading the vault: <redacted>: no such file");
    EXPECT_EQ(ev["level"], critical ? "fatal" : "error");
    EXPECT_EQ(ev["tags"], json({{"critical", critical}, {"origin", "shell"}, {"os", "macos"}}));
    EXPECT_EQ(ev["platform"], "native");
    EXPECT_EQ(ev["environment"], "production");
    EXPECT_EQ(ev["release"], "wexa@1.0.0");
    EXPECT_TRUE(hex32(ev["event_id"]));
    EXPECT_TRUE(ev["timestamp"].is_number_float());
    EXPECT_NEAR(ev["timestamp"].get<double>(), static_cast<double>(std::time(nullptr)), 60);
  }
}

// With a single layer the root is also the outermost value, so it carries both the type
// "EngineError" and the stack. Once a context is put over it, the record keeps its type at index 0
// and the context follows as "Context".
TEST(Events, ServiceErrorLayer) {
  json ev = report_chain(AppError::engine(503, "network"), false, "shell");
  const json& values = ev["exception"]["values"];
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0]["type"], "EngineError");
  EXPECT_EQ(values[0]["value"], "engine answer 503 network");
  EXPECT_TRUE(values[0].contains("stacktrace"));
  AppError wrapped = AppError::engine(401, "auth.session.end").context("saving the device vault");
  EXPECT_EQ(wrapped.chain(), "saving the device vault: engine answer 401 auth.session.end");
  json ev2 = report_chain(wrapped, false, "shell");
  EXPECT_EQ(ev2["exception"]["values"][0]["type"], "EngineError");
  EXPECT_EQ(ev2["exception"]["values"][1]["type"], "Context");
}

// Error values capture their stack only while the stack-trace switch is on: set to anything
// but "0". Reports carry a stack either way (taken where they are sent when the error has none).
TEST(Stacks, ErrorsCaptureTheirStackByTheSwitch) {
  // Off means unset or exactly "0". The text is compared, not its number, so "00" switches
  // capturing on.
  const std::pair<const char*, bool> cases[] = {
      {nullptr, false}, {"0", false}, {"1", true}, {"full", true}, {"", true}, {"00", true},
  };
  for (const auto& [value, captured] : cases) {
    // Made anew in each round, so the variable is back at its old value before the next case.
    Env env;
    env.set(BACKTRACE_SWITCH, value);
    EXPECT_EQ(captures_stacks(), captured) << (value ? value : "(unset)");
    EXPECT_EQ(AppError("disk full").trace() != nullptr, captured) << (value ? value : "(unset)");
    EXPECT_EQ(AppError::engine(503, "network").trace() != nullptr, captured);
    // context() must pass the root's stack on; otherwise wrapping an error would lose the place
    // where it was made.
    EXPECT_EQ(AppError::typed("Io", "no space").context("saving").trace() != nullptr, captured);
    json ev = report_chain(AppError("disk full"), false, "shell");
    EXPECT_FALSE(ev["exception"]["values"][0]["stacktrace"]["frames"].empty()) << (value ? value : "(unset)");
  }
  EXPECT_STREQ(BACKTRACE_SWITCH, "WEXA_BACKTRACE");
}

TEST(Events, LongChainReportIsCut) {
  // Short words with blanks between them, because one unbroken run of this length would be
  // scrubbed to "***" and never reach the limit.
  std::string word = "abc ";
  std::string big;
  while (big.size() < 20000) big += word;
  json ev = report_chain(AppError(big), false, "shell");
  // The 20000 characters are cut to 16384, which is 16 * 1024.
  EXPECT_EQ(ev["contexts"]["chain"]["report"].get<std::string>().size(), 16384u);
}

// The platform follows from the origin: "window" gives javascript, where "shell" gives native in
// the chain test. Two events built from the same input still get different ids.
TEST(Events, WindowOriginIsJavascript) {
  json ev = build_event(json::array(), json::object(), false, "window");
  EXPECT_EQ(ev["platform"], "javascript");
  EXPECT_EQ(ev["tags"]["origin"], "window");
  EXPECT_NE(ev["event_id"], build_event(json::array(), json::object(), false, "x")["event_id"]);
}

// The last path segment is the project and goes behind "/api/"; a path before it is kept, so
// "host/a/16" becomes "host/a/api/16/envelope/". A port stays with the host. Refused are plain
// http, a missing or empty key, an empty host and a missing or empty project.
TEST(Dsn, Parse) {
  const struct {
    const char* in;
    const char* endpoint;  // null: refused
    const char* key;
  } cases[] = {
      {"https://k3y@reports.example.org/16", "https://reports.example.org/api/16/envelope/", "k3y"},
      {"https://k@127.0.0.1:8443/16", "https://127.0.0.1:8443/api/16/envelope/", "k"},
      {"https://k@host/a/16", "https://host/a/api/16/envelope/", "k"},
      {"http://k@host/16", nullptr, nullptr},
      {"https://host/16", nullptr, nullptr},
      {"https://@host/16", nullptr, nullptr},
      {"https://k@/16", nullptr, nullptr},
      {"https://k@host/", nullptr, nullptr},
      {"https://k@host", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto d = parse_dsn(c.in);
    // A refused case ends here, as there is no result to look into.
    if (!c.endpoint) {
      EXPECT_FALSE(d) << c.in;
      continue;
    }
    ASSERT_TRUE(d) << c.in;
    EXPECT_EQ(d->endpoint, c.endpoint);
    EXPECT_EQ(d->public_key, c.key);
  }
  // The built-in one is well formed and carries the service's public key.
  auto builtin = parse_dsn(dsn());
  ASSERT_TRUE(builtin);
  EXPECT_EQ(builtin->public_key, "5e0d7c93a1f84b26b0c7e19d42af3c58");
  EXPECT_TRUE(builtin->endpoint.ends_with("/api/16/envelope/"));
}

// Writes an event and reads it back with the fake endpoint's parser; the payload must equal the
// event it was made from. The raw text is checked as well, since parsing would hide key order and
// spacing.
TEST(Envelope, EventEnvelopeReadsBack) {
  json ev = report_chain(AppError("boom"), false, "shell");
  std::string text = event_envelope("https://k@host/16", ev);
  json parsed = wexa_test::parse_envelope(text);
  ASSERT_TRUE(parsed["error"].is_null()) << parsed["error"];
  const json& env = parsed["envelope"];
  EXPECT_EQ(env["header"], json({{"dsn", "https://k@host/16"}, {"event_id", ev["event_id"]}}));
  ASSERT_EQ(env["items"].size(), 1u);
  EXPECT_EQ(env["items"][0]["header"], json({{"type", "event"}}));
  EXPECT_EQ(env["items"][0]["payload"], ev);
  // Three lines, each compact with its keys sorted.
  EXPECT_TRUE(text.starts_with(R"({"dsn":"https://k@host/16","event_id":")")) << text;
  EXPECT_NE(text.find("\n{\"type\":\"event\"}\n{\"contexts\":"), std::string::npos);
  EXPECT_TRUE(text.ends_with("}\n"));
}

// Two records share one envelope item, with item_count 2 in its header. The trace id is passed in,
// so the test can expect a fixed value on each record.
TEST(Envelope, LogBatch) {
  logs::Record a;
  a.message = "synced rules for /home/someone";
  a.level = "info";
  a.ts = 1700000000.25;
  // One field for each kind of JSON value, plus two whose names are exempt from scrubbing and an
  // "os" that clashes with an attribute the envelope sets itself.
  a.fields = {{"http.path", "/policy/public/1.0/mine"},
              {"http.headers", "X-PLATFORM,Accept-Language"},
              {"note", "see /tmp/x now"},
              {"status", 200},
              {"ratio", 0.5},
              {"ok", true},
              {"list", json::array({1, 2})},
              {"nothing", nullptr},
              {"os", "linux"}};
  logs::Record b;
  b.message = "second";
  b.level = "warn";
  b.ts = 1700000001.0;
  std::string text = logs::log_envelope("https://k@host/16", "0123456789abcdef0123456789abcdef", {a, b});

  // Cut before the payload line, so the two header lines can be compared to the letter, key order
  // included.
  std::string first_lines = text.substr(0, text.find("\n{\"items\""));
  EXPECT_EQ(first_lines,
            "{\"dsn\":\"https://k@host/16\"}\n"
            "{\"content_type\":\"application/vnd.sentry.items.log+json\",\"item_count\":2,"
            "\"type\":\"log\"}");

  json parsed = wexa_test::parse_envelope(text);
  ASSERT_TRUE(parsed["error"].is_null()) << parsed["error"];
  const json& items = parsed["envelope"]["items"];
  ASSERT_EQ(items.size(), 1u);
  const json& logs_of = items[0]["payload"]["items"];
  ASSERT_EQ(logs_of.size(), 2u);
  const json& one = logs_of[0];
  EXPECT_EQ(one["body"], "synced rules for <redacted>");
  EXPECT_EQ(one["level"], "info");
  EXPECT_DOUBLE_EQ(one["timestamp"].get<double>(), 1700000000.25);
  EXPECT_EQ(one["trace_id"], "0123456789abcdef0123456789abcdef");
  const json& at = one["attributes"];
  // This path survives because of its field's name; the path in "note" below is redacted.
  EXPECT_EQ(at["http.path"], json({{"type", "string"}, {"value", "/policy/public/1.0/mine"}}));
  EXPECT_EQ(at["http.headers"], json({{"type", "string"}, {"value", "X-PLATFORM,Accept-Language"}}));
  EXPECT_EQ(at["note"], json({{"type", "string"}, {"value", "see <redacted> now"}}));
  EXPECT_EQ(at["status"], json({{"type", "integer"}, {"value", 200}}));
  EXPECT_EQ(at["ratio"], json({{"type", "double"}, {"value", 0.5}}));
  EXPECT_EQ(at["ok"], json({{"type", "boolean"}, {"value", true}}));
  // Attributes have no list or null type here, so such values are sent as strings holding their
  // JSON text.
  EXPECT_EQ(at["list"], json({{"type", "string"}, {"value", "[1,2]"}}));
  EXPECT_EQ(at["nothing"], json({{"type", "string"}, {"value", "null"}}));
  // The envelope's own value wins over the "linux" in the record.
  EXPECT_EQ(at["os"], json({{"type", "string"}, {"value", "macos"}}));
  EXPECT_EQ(at["sentry.release"], json({{"type", "string"}, {"value", "wexa@1.0.0"}}));
  EXPECT_EQ(at["sentry.environment"], json({{"type", "string"}, {"value", "production"}}));
  EXPECT_EQ(logs_of[1]["trace_id"], one["trace_id"]);
  EXPECT_TRUE(logs_of[1]["timestamp"].is_number_float());
  // Whole-number moments are still written with a fraction.
  EXPECT_NE(text.find("\"timestamp\":1700000001.0"), std::string::npos);
}

TEST(TraceId, OnePerProcess) {
  EXPECT_TRUE(hex32(trace_id()));
  EXPECT_EQ(trace_id(), trace_id());
}

// The number becomes the message, so a test can read from a batch which records it holds and in
// what order.
logs::Record rec(int i) {
  logs::Record r;
  r.message = std::to_string(i);
  return r;
}

// Of 101 records the first batch takes 0 to 99, and record 100 is left for the second.
TEST(Batches, FullBatchDoesNotWaitForTheWindow) {
  logs::Channel ch(1000);
  for (int i = 0; i < 101; ++i) ASSERT_TRUE(ch.try_send(rec(i)));
  // A window of an hour: returning at all shows that a full batch does not wait for it.
  auto first = logs::next_batch(ch, 100, std::chrono::hours(1));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 100u);
  EXPECT_EQ(first->front().message, "0");
  EXPECT_EQ(first->back().message, "99");
  // The channel is still open and holds one record, so this call can only return a short batch
  // once its 20 ms window has passed.
  auto second = logs::next_batch(ch, 100, std::chrono::milliseconds(20));
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(second->front().message, "100");
}

// A channel for three records refuses the fourth instead of blocking the sender. Closing stops new
// records but keeps the queued ones.
TEST(Batches, ClosedChannel) {
  logs::Channel ch(3);
  EXPECT_TRUE(ch.try_send(rec(1)));
  EXPECT_TRUE(ch.try_send(rec(2)));
  EXPECT_TRUE(ch.try_send(rec(3)));
  EXPECT_FALSE(ch.try_send(rec(4)));  // full: dropped at once
  ch.close();
  EXPECT_FALSE(ch.try_send(rec(5)));
  // With three of 100 records and an hour's window, only the close lets this return early. The
  // next call finds the channel closed and empty and gives no batch, which is how a reader learns
  // that it can stop.
  auto rest = logs::next_batch(ch, 100, std::chrono::hours(1));
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->size(), 3u);
  EXPECT_FALSE(logs::next_batch(ch, 100, std::chrono::hours(1)));
}

}  // namespace
}  // namespace wexa_app::diag
