#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/text.hpp"
#include "core/json/value.hpp"

namespace wexa_core::json {
namespace {

struct Inner {
  std::string name;
  std::optional<std::string> until;
  bool operator==(const Inner&) const = default;
};
constexpr auto fields(std::type_identity<Inner>) {
  return std::tuple{required("name", &Inner::name), optional("until", &Inner::until)};
}

struct Outer {
  std::string kind;
  std::uint64_t limit = 0;
  std::vector<Inner> items;
  std::vector<std::string> tags;
  bool flag = false;
  bool operator==(const Outer&) const = default;
};
constexpr auto fields(std::type_identity<Outer>) {
  return std::tuple{defaulted("kind", &Outer::kind), required("limit", &Outer::limit), required("items", &Outer::items),
                    null_as_empty("tags", &Outer::tags), defaulted("flag", &Outer::flag)};
}

Result<Outer> both(std::string_view text) {
  auto from_text = read_document<Outer>(text);
  auto v = parse(text);
  if (!v) return std::unexpected(Error("value parse failed"));
  auto from_value = read_value<Outer>(*v);
  EXPECT_EQ(from_text.has_value(), from_value.has_value()) << text;
  if (from_text && from_value) {
    EXPECT_EQ(*from_text, *from_value) << text;
  }
  return from_text;
}

TEST(Value, ParseRefusesDeepNestingAndBadUtf8) {
  EXPECT_TRUE(parse(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(parse(std::string(129, '[') + std::string(129, ']')));
  EXPECT_FALSE(parse(std::string(100000, '[')));
  EXPECT_FALSE(parse("\"\xff\""));
  EXPECT_FALSE(parse("{} x"));
  EXPECT_FALSE(parse(""));
}

// nlohmann's lexer stops at a NUL byte and skips a byte-order mark; neither is part of one
// JSON document, and the text road refuses both too.
TEST(Value, ParseRefusesNulBytesAndAByteOrderMark) {
  const std::string texts[] = {
      std::string("{}\0garbage", 10), std::string("{}\0", 3), std::string("\0{}", 3), std::string("[1,\0 2]", 7),
      std::string("\"a\0b\"", 5),     "\xEF\xBB\xBF{}",       "\xEF\xBB\xBF",         " \xEF\xBB\xBF{}",
  };
  for (const auto& t : texts) {
    EXPECT_FALSE(parse(t)) << testing::PrintToString(t);
    Reader r(t);
    auto v = r.value();
    EXPECT_FALSE(v && r.at_end()) << testing::PrintToString(t);
  }
  EXPECT_TRUE(parse("{}"));
}

// Both roads read a number too small for a double as the nearest double, and refuse one too
// large.
TEST(Numbers, UnderflowAndOverflowAgreeOnBothRoads) {
  const struct {
    std::string_view text;
    std::optional<double> value;
  } cases[] = {
      {"123e-10000000", 0.0}, {"-1e-400", -0.0},  {"4.9e-324", 4.9e-324},  // the smallest subnormal
      {"1e-310", 1e-310},     {"2.5e-3", 2.5e-3}, {"1e400", std::nullopt}, {"-1e400", std::nullopt}, {"1e308", 1e308},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value_road = parse(c.text);
    Reader r(c.text);
    auto text_road = r.number();
    Reader w(c.text);
    auto text_value = w.value();
    EXPECT_EQ(value_road.has_value(), c.value.has_value());
    EXPECT_EQ(text_road.has_value(), c.value.has_value());
    EXPECT_EQ(text_value.has_value(), c.value.has_value());
    if (!c.value || !value_road || !text_road || !text_value) continue;
    EXPECT_EQ(value_road->get<double>(), *c.value);
    EXPECT_EQ(*text_road, *c.value);
    EXPECT_EQ(text_value->get<double>(), *c.value);
    EXPECT_EQ(std::signbit(*text_road), std::signbit(*c.value));
    EXPECT_EQ(std::signbit(value_road->get<double>()), std::signbit(*c.value));
  }
}

TEST(Value, DumpReplacesInvalidUtf8) {
  Value v = {{"b", std::string("a\xff")}, {"a", 1}};
  EXPECT_EQ(dump(v), "{\"a\":1,\"b\":\"a\xEF\xBF\xBD\"}");
}

TEST(Value, CheckedIntegers) {
  EXPECT_EQ(as_u8(*parse("255")), 255);
  EXPECT_FALSE(as_u8(*parse("256")));
  EXPECT_FALSE(as_u64(*parse("-1")));
  EXPECT_FALSE(as_u64(*parse("1.0")));
  EXPECT_FALSE(as_u64(*parse("true")));
  EXPECT_EQ(as_u64(*parse("18446744073709551615")), 18446744073709551615ull);
  EXPECT_FALSE(as_u64(*parse("18446744073709551616")));
  EXPECT_FALSE(as_i64(*parse("9223372036854775808")));
  EXPECT_EQ(as_i64(*parse("-9223372036854775808")), INT64_MIN);
}

TEST(Utf8, ReplacesInvalidSequences) {
  EXPECT_EQ(valid_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(valid_utf8("a\xC3"), "a\xEF\xBF\xBD");
  EXPECT_EQ(valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
}

// The writer's strings against the tree's writer (nlohmann) on the repaired text: every one-
// and two-byte text, and longer texts mixing escapes with valid and broken sequences.
TEST(Writer, StringsEscapeAndRepairAsTheTreeWritesThem) {
  auto same = [](const std::string& s) {
    std::string out;
    append_string(out, s);
    return out == dump(Value(valid_utf8(s)));
  };
  for (int a = 0; a < 256; ++a) {
    ASSERT_TRUE(same(std::string(1, static_cast<char>(a)))) << a;
    for (int b = 0; b < 256; ++b)
      ASSERT_TRUE(same(std::string{static_cast<char>(a), static_cast<char>(b)})) << a << " " << b;
  }
  for (const std::string& s :
       {std::string("plain text, no escapes"), std::string("q\"u\\o/te\x7f"), std::string("\x01\x1f\b\f\n\r\t end"),
        std::string("\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xA8"), std::string("cut \xE6\x97"),
        std::string("\xF0\x9F\x8E"), std::string("\xED\xA0\x80 surrogate"), std::string("\xF4\x90\x80\x80 above"),
        std::string("\xE0\x80\xAF overlong \"\n"), std::string("\0 nul \xff\"\xfe\\", 10)})
    EXPECT_TRUE(same(s)) << s;
  std::string out;
  Writer w(out);
  w.begin_array();
  w.string("a\xff\"");
  w.string("b");
  w.end_array();
  EXPECT_EQ(out, "[\"a\xEF\xBF\xBD\\\"\",\"b\"]");
}

TEST(Record, ReadsObjectAndArrayFormsAlike) {
  auto r = both(R"({"limit":5,"items":[{"name":"a","until":null},["b","x"]],"zzz":[{"q":[1]}]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->kind, "");
  EXPECT_EQ(r->limit, 5u);
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[1].until, "x");
  EXPECT_TRUE(r->tags.empty());
  auto a = both(R"(["k",7,[]])");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->kind, "k");
  EXPECT_EQ(a->limit, 7u);
}

TEST(Record, FailureCases) {
  struct Case {
    const char* text;
    const char* error_part;  // expected in the text road's message
  };
  const std::vector<Case> cases = {
      {R"({"kind":"x"})", "missing field `limit`"},
      {R"({"limit":1,"limit":2,"items":[]})", "duplicate field `limit`"},
      {R"({"limit":-1,"items":[]})", "expected an unsigned integer"},
      {R"({"limit":1.0,"items":[]})", "floating point"},
      {R"({"limit":18446744073709551616,"items":[]})", "out of range"},
      {R"({"limit":1,"items":null})", "expected an array"},
      {R"({"limit":1,"items":[{"until":"x"}]})", "missing field `name`"},
      {R"({"limit":1,"items":[["a"]]})", "invalid length"},
      {R"({"limit":1,"items":[],"kind":null})", "expected a string"},
      {R"({"limit":1,"items":[],"flag":null})", "expected a boolean"},
      {R"({"limit":1,"items":[],"tags":[1]})", "expected a string"},
      {R"(["k"])", "invalid length"},
      {R"(["k",1,[],[],true,9])", "trailing element"},
      {R"("text")", "expected a record"},
  };
  for (const auto& c : cases) {
    Reader r(c.text);
    auto got = read_text<Outer>(r);
    ASSERT_FALSE(got) << c.text;
    EXPECT_NE(got.error().find(c.error_part), std::string::npos) << c.text << " -> " << got.error();
    EXPECT_NE(got.error().find(" at line 1 column "), std::string::npos) << got.error();
    // A JSON value holds a key once (the last wins), so only the text road sees duplicates.
    auto v = parse(c.text);
    if (v && std::string_view(c.error_part).find("duplicate") == std::string_view::npos) {
      EXPECT_FALSE(read_value<Outer>(*v)) << c.text;
    }
  }
}

TEST(Record, NullAsEmptyAndUnknownValuesAreChecked) {
  auto r = both(R"({"limit":1,"items":[],"tags":null})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->tags.empty());
  Reader bad(R"({"limit":1,"items":[],"other":[1,}]})");
  EXPECT_FALSE(read_text<Outer>(bad));
  Reader bad_utf8("{\"limit\":1,\"items\":[],\"other\":\"\xff\"}");
  EXPECT_FALSE(read_text<Outer>(bad_utf8));
}

TEST(Record, ErrorCarriesLineAndColumn) {
  Reader r("{\n  \"limit\": true,\n  \"items\": []\n}");
  auto got = read_text<Outer>(r);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("line 2 column"), std::string::npos) << got.error();
}

TEST(Record, NestingCounterStopsDeepUnknownValues) {
  std::string deep = R"({"limit":1,"items":[],"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  Reader r(deep);
  auto got = read_text<Outer>(r);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("recursion limit"), std::string::npos);
}

TEST(Record, WritesFieldOrderAndRoundTrips) {
  Outer o{"k\"\\\n\x01 é", 18446744073709551615ull, {{"n", std::nullopt}, {"m", "t"}}, {}, true};
  std::string text = to_text(o);
  EXPECT_EQ(text,
            "{\"kind\":\"k\\\"\\\\\\n\\u0001 é\",\"limit\":18446744073709551615,"
            "\"items\":[{\"name\":\"n\",\"until\":null},{\"name\":\"m\",\"until\":\"t\"}],"
            "\"tags\":[],\"flag\":true}");
  auto back = read_document<Outer>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, o);
  EXPECT_EQ(dump(to_value(o)),
            "{\"flag\":true,\"items\":[{\"name\":\"n\",\"until\":null},{\"name\":\"m\","
            "\"until\":\"t\"}],\"kind\":\"k\\\"\\\\\\n\\u0001 é\",\"limit\":18446744073709551615,"
            "\"tags\":[]}");
}

TEST(Reader, StringEscapes) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {R"("\u00e9\ud83d\ude00\/")", std::string("\xC3\xA9\xF0\x9F\x98\x80/")},
      {R"("\ud83d")", std::nullopt},
      {R"("\ude00")", std::nullopt},
      {R"("\x")", std::nullopt},
      {"\"a\tb\"", std::nullopt},
      {"\"abc", std::nullopt},
  };
  for (const auto& c : cases) {
    Reader r(c.text);
    auto got = r.string();
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

TEST(Reader, ValueKeepsNumberKinds) {
  Reader r(R"([1,-2,3.5,18446744073709551615,1e400])");
  auto v = r.value();
  EXPECT_FALSE(v);  // 1e400 is out of range
  Reader ok(R"([1,-2,3.5,18446744073709551615])");
  auto w = ok.value();
  ASSERT_TRUE(w);
  EXPECT_TRUE((*w)[0].is_number_unsigned());
  EXPECT_TRUE((*w)[1].is_number_integer());
  EXPECT_TRUE((*w)[2].is_number_float());
}

// Bytes changed at random in a view text: the one-pass check takes exactly what parse takes.
TEST(OneValue, TakesWhatTheParserTakes) {
  const std::string base =
      R"({"a":[true,false,null,-1.5e+3,0],"label":"Tux \"Racer\" </script> \\ \u00e9 \ud83d\ude00 )"
      "\xC3\x96 \xE2\x80\xA8\",\"n\":{\"x\":{}}}";
  ASSERT_TRUE(parse(base));
  const std::string alphabet = "\"\\{}[],:0123-.eE+tfnlu/ \n\x01\x7f\xFF\xC3\xE2\x80\xA8\xED";
  std::mt19937 rng(20261217);
  int heard = 0;
  for (int trial = 0; trial < 20'000; ++trial) {
    std::string text = base;
    int changes = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < changes; ++k) {
      std::size_t at = rng() % text.size();
      char b = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          text[at] = b;
          break;
        case 1:
          text.insert(at, 1, b);
          break;
        default:
          text.erase(at, 1);
      }
    }
    bool taken = one_value(text);
    ASSERT_EQ(taken, parse(text).has_value()) << "text: " << text;
    heard += taken;
  }
  // Both kinds of verdict came up often.
  EXPECT_GT(heard, 1000);
  EXPECT_LT(heard, 19'000);
}

}  // namespace
}  // namespace wexa_core::json
