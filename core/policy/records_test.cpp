/*
 * Checks that the rule records read the same from JSON text and from a parsed JSON value, and that
 * they write the expected compact text. A table of cases sends each text down both roads through
 * one helper, compares the outcomes and reads the written text once more. Separate tests cover
 * what the table cannot express: where the roads differ on repeated keys, the positions in error
 * messages, where the reader stops, and a null in place of the rules. A fully filled set of rules
 * then goes through text and value and must come back equal.
 */
#include "core/policy/records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/policy/policy.hpp"

namespace wexa_core::policy {
namespace {

// What one text gives on both roads, and what the text road's record writes back.
struct Outcome {
  // Both flags start false, so a road that is never reached counts as failed.
  bool text_ok = false;
  std::string text_error;
  bool value_ok = false;
  std::string value_error;
  // Stays empty when the text road fails.
  std::string written;       // to_json_text of the record read from text
  bool roads_agree = false;  // both succeeded with equal records, or both failed
};

// Runs one text through both readers of R and records the results without asserting, so that the
// caller can judge success and failure alike. R needs the four JSON operations and equality.
template <class R>
Outcome read_both(std::string_view text) {
  Outcome o;
  json::Reader reader(text);
  auto from_text = R::from_json_text(reader);
  // A record's reader stops behind the record, so leftover text has to be turned into a failure
  // here; otherwise {} followed by more text would count as read.
  if (from_text && !reader.at_end()) from_text = std::unexpected(std::string("trailing"));
  o.text_ok = from_text.has_value();
  if (from_text)
    from_text->to_json_text(o.written);
  else
    o.text_error = from_text.error();
  auto value = json::parse(text);
  // Declared outside the block below so that both records are still there for the comparison at
  // the end. It stays empty when the text does not parse or the value is refused.
  std::optional<R> from_value_rec;
  // Text that is not JSON at all never reaches from_json_value: value_ok stays false and
  // value_error stays empty.
  if (value) {
    auto from_value = R::from_json_value(std::move(*value));
    o.value_ok = from_value.has_value();
    if (from_value)
      from_value_rec = std::move(*from_value);
    else
      o.value_error = from_value.error();
  }
  // Records are compared only when both roads gave one. Otherwise the flags decide: two failures
  // agree, whatever their messages, and one success against one failure does not.
  o.roads_agree = (from_text && from_value_rec) ? *from_text == *from_value_rec : o.text_ok == o.value_ok;
  return o;
}

using Reader = std::function<Outcome(std::string_view)>;

// One row of the table. `read` is an instantiation of read_both, which ties the row to a record
// type.
struct Case {
  const char* what;
  Reader read;
  std::string text;
  // Empty: the read fails (with `error` in the text road's message); else what it writes.
  std::string written;
  // Left empty, it is found at position 0 of whatever message came, so the row then asks only that
  // the read fails.
  std::string error = {};
};

// Compact and in table order, so the same text serves as input and as the expected output.
const std::string kTarget = R"({"kind":"APP","platform":"MACOS","id":"com.x","label":"X"})";
// Has no braces, so that a case can append fields. It leaves out updatedAt, updatedBy,
// dailyLimitSec, free and the filter's lists, all of which may be missing.
const std::string kPolicyBody =
    R"("memberId":"m1","version":3,"timezone":"Europe/Berlin","appLimits":[],"schedules":[],)"
    R"("alwaysAllowed":[],"blockedApps":[],"webFilter":{"level":"OFF"},"pause":{})";
// What the body above writes: the fields it left out appear as null, as empty lists or, for
// `free`, as an object with a null end.
const std::string kPolicyWritten =
    R"({"memberId":"m1","version":3,"updatedAt":null,"updatedBy":null,"timezone":"Europe/Berlin",)"
    R"("dailyLimitSec":null,"appLimits":[],"schedules":[],"alwaysAllowed":[],"blockedApps":[],)"
    R"("webFilter":{"level":"OFF","allow":[],"block":[],"categories":[]},"pause":{"until":null},)"
    R"("free":{"until":null}})";

// `extra` is either empty or starts with a comma, since it follows the last field of the body
// directly.
std::string policy_with(std::string_view extra) { return "{" + kPolicyBody + std::string(extra) + "}"; }
// Derives an expected text by replacing the first occurrence of `from`, for example
// "dailyLimitSec":null by "dailyLimitSec":0. `from` must occur in kPolicyWritten: otherwise find
// gives npos and replace throws.
std::string policy_written_with(std::string_view from, std::string_view to) {
  std::string s = kPolicyWritten;
  s.replace(s.find(from), from.size(), to);
  return s;
}

// Each row must give the same result on both roads; a row with an expected text must also survive
// a second round through its own output.
TEST(Records, ReadAndWriteByTheCommonRules) {
  // The common function type lets one table mix rows of different records. Grant has no reader of
  // its own here and is exercised inside Mine.
  const Reader target = read_both<Target>;
  const Reader limit = read_both<AppLimit>;
  const Reader schedule = read_both<Schedule>;
  const Reader filter = read_both<WebFilter>;
  const Reader pause = read_both<Pause>;
  const Reader person = read_both<Person>;
  const Reader policy = read_both<Policy>;
  const Reader device = read_both<DeviceRule>;
  const Reader mine = read_both<Mine>;
  // Lacks `days`, so that a case can append its own list. The key then comes last in the input but
  // is written in its place after the name.
  const std::string sched_body = R"("id":"s","kind":"SLEEP","name":"Bed",)"
                                 R"("start":"22:00","end":"07:00","enabled":true)";
  // Number rows sit at the edges of the field types. 18446744073709551615 is the largest unsigned
  // 64-bit limit and one more fails; a day of 255 would fit its 8 bits and 256 does not. 3600.0
  // and 36e2 fail although their values are whole, because the field takes integers only.
  const std::vector<Case> cases = {
      {"unknown key with nested value is skipped", target,
       R"({"kind":"APP","extra":[{"a":[1,{"b":null}]}],"platform":"MACOS","id":"com.x","label":"X"})", kTarget},
      {"keys in any order, white space between tokens", target,
       " {\n\t\"label\" : \"X\", \"id\":\"com.x\",\r\n\"platform\":\"MACOS\",\"kind\":\"APP\" } ", kTarget},
      {"escaped key matches after decoding", target,
       R"({"kin\u0064":"APP","platform":"MACOS","id":"com.x","label":"X"})", kTarget},
      {"keys compare case-sensitively", target, R"({"Kind":"APP","platform":"MACOS","id":"com.x","label":"X"})", "",
       "missing field `kind`"},
      {"first missing field in declaration order", limit, R"({"id":"l"})", "", "missing field `target`"},
      {"negative limit", limit, R"({"id":"l","target":)" + kTarget + R"(,"dailyLimitSec":-1})", ""},
      {"limit with fraction", limit, R"({"id":"l","target":)" + kTarget + R"(,"dailyLimitSec":3600.0})", ""},
      {"limit with exponent", limit, R"({"id":"l","target":)" + kTarget + R"(,"dailyLimitSec":36e2})", ""},
      {"limit too large", limit, R"({"id":"l","target":)" + kTarget + R"(,"dailyLimitSec":18446744073709551616})", ""},
      {"largest limit", limit, R"({"id":"l","target":)" + kTarget + R"(,"dailyLimitSec":18446744073709551615})",
       R"({"id":"l","target":)" + kTarget + R"(,"dailyLimitSec":18446744073709551615})"},
      {"limit null", limit, R"({"id":"l","target":)" + kTarget + R"(,"dailyLimitSec":null})", ""},
      {"array form with a nested array record", limit, R"(["l",["APP","MACOS","com.x","X"],5])",
       R"({"id":"l","target":)" + kTarget + R"(,"dailyLimitSec":5})"},
      {"array form of one element", limit, R"(["l"])", ""},
      {"array form with a surplus element", limit, R"(["l",["APP","MACOS","com.x","X"],5,1])", ""},
      {"a text is not a record", target, R"("APP")", ""},
      {"days keep numbers that match no weekday", schedule, "{" + sched_body + R"(,"days":[1,7,0,9]})",
       R"({"id":"s","kind":"SLEEP","name":"Bed","days":[1,7,0,9],"start":"22:00","end":"07:00","enabled":true})"},
      {"a day above 255", schedule, "{" + sched_body + R"(,"days":[256]})", ""},
      {"a day that is negative", schedule, "{" + sched_body + R"(,"days":[-1]})", ""},
      {"enabled as a number", schedule,
       R"({"id":"s","kind":"SLEEP","name":"Bed","days":[],"start":"22:00","end":"07:00","enabled":1})", ""},
      {"malformed times still read", schedule,
       R"({"id":"s","kind":"K","name":"N","days":[],"start":"x","end":"25:00","enabled":false})",
       R"({"id":"s","kind":"K","name":"N","days":[],"start":"x","end":"25:00","enabled":false})"},
      {"web filter with only its level", filter, R"({"level":"STRICT"})",
       R"({"level":"STRICT","allow":[],"block":[],"categories":[]})"},
      {"null list reads as empty", filter, R"({"level":"OFF","allow":null,"block":["b"]})",
       R"({"level":"OFF","allow":[],"block":["b"],"categories":[]})"},
      {"web filter without level", filter, R"({"allow":[]})", "", "missing field `level`"},
      {"a text in place of a list", filter, R"({"level":"OFF","allow":"x"})", ""},
      {"a number inside a list of texts", filter, R"({"level":"OFF","categories":["A",1]})", ""},
      {"web filter array of its level", filter, R"(["STANDARD"])",
       R"({"level":"STANDARD","allow":[],"block":[],"categories":[]})"},
      {"empty pause", pause, "{}", R"({"until":null})"},
      {"pause until null", pause, R"({"until":null})", R"({"until":null})"},
      {"pause as an empty array", pause, "[]", ""},
      {"pause as an array of null", pause, "[null]", R"({"until":null})"},
      {"pause until a number", pause, R"({"until":5})", ""},
      {"person name null", person, R"({"displayName":null})", ""},
      {"policy without free", policy, policy_with(""), kPolicyWritten},
      {"policy without pause", policy,
       R"({"memberId":"m1","version":3,"timezone":"UTC","appLimits":[],"schedules":[],)"
       R"("alwaysAllowed":[],"blockedApps":[],"webFilter":{"level":"OFF"}})",
       "", "missing field `pause`"},
      {"policy without memberId and webFilter", policy,
       R"({"version":3,"timezone":"UTC","appLimits":[],"schedules":[],"alwaysAllowed":[],)"
       R"("blockedApps":[],"pause":{}})",
       "", "missing field `memberId`"},
      {"free null", policy, policy_with(R"(,"free":null)"), ""},
      {"daily limit null", policy, policy_with(R"(,"dailyLimitSec":null)"), kPolicyWritten},
      {"daily limit 0", policy, policy_with(R"(,"dailyLimitSec":0)"),
       policy_written_with(R"("dailyLimitSec":null)", R"("dailyLimitSec":0)")},
      {"daily limit -1", policy, policy_with(R"(,"dailyLimitSec":-1)"), ""},
      {"daily limit 1.5", policy, policy_with(R"(,"dailyLimitSec":1.5)"), ""},
      {"negative version", policy,
       R"({"memberId":"m1","version":-9223372036854775808,"timezone":"Europe/Berlin","appLimits":[],)"
       R"("schedules":[],"alwaysAllowed":[],"blockedApps":[],"webFilter":{"level":"OFF"},"pause":{}})",
       policy_written_with(R"("version":3)", R"("version":-9223372036854775808)")},
      {"version beyond signed 64 bits", policy,
       R"({"memberId":"m1","version":9223372036854775808,"timezone":"UTC","appLimits":[],)"
       R"("schedules":[],"alwaysAllowed":[],"blockedApps":[],"webFilter":{"level":"OFF"},"pause":{}})",
       ""},
      {"updatedBy and updatedAt", policy,
       policy_with(R"(,"updatedBy":{"displayName":"Mum"},"updatedAt":"2026-01-02T03:04:05Z")"),
       policy_written_with(R"("updatedAt":null,"updatedBy":null)",
                           R"("updatedAt":"2026-01-02T03:04:05Z","updatedBy":{"displayName":"Mum"})")},
      {"policy array of twelve elements", policy,
       R"(["m1",3,null,null,"Europe/Berlin",null,[],[],[],[],["OFF"],[null]])", kPolicyWritten},
      {"policy array of eleven elements", policy, R"(["m1",3,null,null,"Europe/Berlin",null,[],[],[],[],["OFF"]])", ""},
      {"device rule from nothing", device, "{}", R"({"off":[],"paused":false})"},
      {"device rule from an empty array", device, "[]", R"({"off":[],"paused":false})"},
      {"off null", device, R"({"off":null,"paused":true})", R"({"off":[],"paused":true})"},
      {"off keeps names without effect", device, R"({"off":["APPS","apps","X"]})",
       R"({"off":["APPS","apps","X"],"paused":false})"},
      {"paused null", device, R"({"paused":null})", ""},
      {"mine without kind and device", mine, R"({"policy":)" + policy_with("") + R"(,"grants":[]})",
       R"({"kind":"","policy":)" + kPolicyWritten +
           R"(,"grants":[],"serverTime":null,"device":{"off":[],"paused":false}})"},
      {"grants null", mine, R"({"policy":)" + policy_with("") + R"(,"grants":null})", ""},
      {"device null", mine, R"({"policy":)" + policy_with("") + R"(,"grants":[],"device":null})", ""},
      {"kind null", mine, R"({"kind":null,"policy":)" + policy_with("") + R"(,"grants":[]})", ""},
      {"third grant without expiresAt", mine,
       R"({"policy":)" + policy_with("") +
           R"(,"grants":[{"id":"a","minutes":1,"startsAt":"x","expiresAt":"y"},)"
           R"({"id":"b","minutes":1,"startsAt":"x","expiresAt":"y"},)"
           R"({"id":"c","minutes":1,"startsAt":"x"}]})",
       "", "missing field `expiresAt`"},
      {"mine as an empty array", mine, "[]", ""},
      {"mine as an array of its kind", mine, R"(["SELF"])", ""},
      {"mine array form", mine, R"(["SELF",)" + policy_with("") + R"(,[],"2026-01-01T00:00:00Z"])",
       R"({"kind":"SELF","policy":)" + kPolicyWritten +
           R"(,"grants":[],"serverTime":"2026-01-01T00:00:00Z","device":{"off":[],"paused":false}})"},
      {"mine array without serverTime", mine, R"(["SELF",)" + policy_with("") + R"(,[]])", ""},
  };
  // The expectations that use EXPECT let the loop go on to the next row, and the trace names the
  // row that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = c.read(c.text);
    EXPECT_TRUE(o.roads_agree) << o.text_error << " / " << o.value_error;
    // No record writes an empty text, so an empty expectation can stand for a read that must fail.
    if (c.written.empty()) {
      EXPECT_FALSE(o.text_ok) << o.written;
      EXPECT_FALSE(o.value_ok);
      EXPECT_NE(o.text_error.find(c.error), std::string::npos) << o.text_error;
      // Only the text road knows where it is in the input. A parsed value has no lines, so its
      // message must not claim a position.
      EXPECT_NE(o.text_error.find(" at line "), std::string::npos) << o.text_error;
      EXPECT_EQ(o.value_error.find(" at line "), std::string::npos) << o.value_error;
    } else {
      // Stops the whole test on failure, since without a record there is no written text to
      // compare or to read again.
      ASSERT_TRUE(o.text_ok) << o.text_error;
      EXPECT_EQ(o.written, c.written);
      // What was written reads back as the same record, writing the same text again.
      Outcome again = c.read(o.written);
      // The second round includes the value road too, so the output must be acceptable to both
      // readers.
      EXPECT_TRUE(again.text_ok && again.roads_agree) << again.text_error;
      EXPECT_EQ(again.written, c.written);
    }
  }
}

// The roads differ here on purpose of the format: the text reader meets both keys in turn and
// refuses the second, while a parsed value holds just one entry per key, the later "b". This is
// why the case is not in the common table, which demands agreement.
TEST(Records, RepeatedKeyFailsInTextAndTheLastWinsInAValue) {
  const std::string text = R"({"kind":"APP","platform":"ANY","id":"a","label":"L","id":"b"})";
  json::Reader r(text);
  auto from_text = Target::from_json_text(r);
  ASSERT_FALSE(from_text);
  EXPECT_NE(from_text.error().find("duplicate field `id`"), std::string::npos) << from_text.error();
  auto from_value = Target::from_json_value(*json::parse(text));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(from_value->id, "b");

  // Whatever the second value, and for the records of the whole rules too.
  const std::string repeated = policy_with(R"(,"version":"x")");
  json::Reader p(repeated);
  auto policy = Policy::from_json_text(p);
  ASSERT_FALSE(policy);
  // The body already gave version 3, and the second value "x" has the wrong type as well. The
  // message must name the duplicate, so the key is refused before its value is read.
  EXPECT_NE(policy.error().find("duplicate field `version`"), std::string::npos) << policy.error();
}

TEST(Records, ErrorsOfTheTextRoadCarryLineAndColumn) {
  const std::string text = "{\"policy\":" + policy_with("") + ",\n\"grants\":[\n  {\"id\":7}]}";
  json::Reader r(text);
  auto got = Mine::from_json_text(r);
  ASSERT_FALSE(got);
  // The failure lies two levels down, in a grant inside the list, and must still be placed by its
  // line in the whole text. The column is left open.
  EXPECT_NE(got.error().find("line 3 column"), std::string::npos) << got.error();
}

// A record can be read from the middle of a longer text, so what follows it is left to the caller
// and is no error.
TEST(Records, TextReaderStopsBehindTheRecord) {
  json::Reader r(R"( {"displayName":"A"} , 5)");
  auto p = Person::from_json_text(r);
  ASSERT_TRUE(p);
  // The space before the comma has been passed by the time peek answers.
  EXPECT_EQ(r.peek(), ',');
}

// Separates three results: a failed read, a successful read of null that holds no rules, and a
// successful read that holds some.
TEST(Records, OptionalMineFromText) {
  struct Case {
    std::string text;
    bool ok;
    // Looked at only when the read succeeds; the failing rows set it to false as a filler.
    bool some;
  };
  // "nul" must not pass for null, nor may another literal such as true read as none.
  const std::vector<Case> cases = {
      {"  null", true, false},
      {"nul", false, false},
      {"true", false, false},
      {R"({"policy":)" + policy_with("") + R"(,"grants":[]})", true, true},
  };
  for (const auto& c : cases) {
    json::Reader r(c.text);
    auto got = Mine::optional_from_json_text(r);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    if (got) {
      EXPECT_EQ(got->has_value(), c.some) << c.text;
    }
  }
}

// Fills the rules with values that are hard to write or easily lost on the way: characters that
// need escapes, numbers at the edge of their range, empty lists beside full ones, and texts that
// are no valid times or feature names.
Mine full_mine() {
  Mine m;
  m.kind = "SELF";
  // The quote and the backslash both have to be escaped in JSON.
  m.policy.member_id = "m\"1\\";
  m.policy.version = -4;
  m.policy.updated_at = "2026-12-15T18:30:00Z";
  // After the space come characters of two, three and four UTF-8 bytes, so each longer length of
  // sequence is covered.
  m.policy.updated_by = Person{"Anne \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"};
  m.policy.timezone = "Europe/Istanbul";
  // The largest unsigned 64-bit number; a road through a signed integer or a double would not
  // bring it back exactly.
  m.policy.daily_limit_sec = 18446744073709551615ull;
  // Newline, tab and the control character 1 may not stand raw inside a JSON string.
  m.policy.app_limits = {{"l1", {"APP", "MACOS", "com.a", "A\n\t\x01"}, 60}};
  // Days 0 and 255 match no weekday but must be kept as they are.
  m.policy.schedules = {{"s1", "SCHOOL", "School", {1, 2, 3, 0, 255}, "08:00", "15:00", true}};
  m.policy.always_allowed = {{"APP", "ANY", "com.b", ""}};
  m.policy.blocked_apps = {};
  m.policy.web_filter = {"STRICT", {"a.example"}, {}, {"ADULT", "OTHER"}};
  m.policy.pause = {std::nullopt};
  m.policy.free = {"2026-12-15T19:00:00+03:00"};
  // Reading does not parse times, so this expiry has to come back unchanged.
  m.grants = {{"g1", 30, "2026-12-15T18:00:00Z", "not a time"}};
  m.server_time = std::nullopt;
  m.device = {{"APPS", "nothing"}, false};
  return m;
}

TEST(Records, MineSurvivesTextAndValue) {
  Mine m = full_mine();
  std::string text;
  m.to_json_text(text);
  // Both searches must end at the space in the name. A blank after an earlier colon or comma would
  // be found first and make the positions differ.
  EXPECT_EQ(text.find_first_of(" \n"), text.find(" \xC3\xA9"));  // no white space but the name's
  json::Reader r(text);
  auto back = Mine::from_json_text(r);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
  auto via_value = Mine::from_json_value(*json::parse(text));
  ASSERT_TRUE(via_value) << via_value.error();
  EXPECT_EQ(*via_value, m);
  // Goes from record to value directly, with no text in between, so a fault in to_json_value
  // cannot hide behind the text writer.
  auto via_to_value = Mine::from_json_value(m.to_json_value());
  ASSERT_TRUE(via_to_value) << via_to_value.error();
  EXPECT_EQ(*via_to_value, m);
}

// Dumping a value lists its keys alphabetically, so `days` comes first, while to_json_text follows
// the table and starts a schedule with `id`.
TEST(Records, ValuesOfScheduleAndWebFilterHaveSortedKeys) {
  Schedule s{"s1", "SLEEP", "Bed", {5, 6}, "22:00", "07:00", true};
  EXPECT_EQ(json::dump(s.to_json_value()),
            R"({"days":[5,6],"enabled":true,"end":"07:00","id":"s1","kind":"SLEEP","name":"Bed","start":"22:00"})");
  // Empty lists are written as [] and not left out.
  WebFilter w{"OFF", {}, {"b.example"}, {}};
  EXPECT_EQ(json::dump(w.to_json_value()), R"({"allow":[],"block":["b.example"],"categories":[],"level":"OFF"})");
}

}  // namespace
}  // namespace wexa_core::policy
