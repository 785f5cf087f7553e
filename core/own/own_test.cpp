/*
 * Checks the store of a person's own blocks through its public calls: what is written to disk and
 * read back, which adds are refused, what prune and remove take out, and which block gives the
 * verdict. Lists that add would not build, such as two blocks with one id or more than 50 blocks,
 * are written to own.json by hand and opened from there. The moment asked about is passed in, as
 * NOW or a value near it, so the expected ends do not depend on the day the tests run.
 */
#include "core/own/own.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json/value.hpp"
#include "core/policy/policy.hpp"
#include "tests/support/files.hpp"

namespace wexa_core::own {
namespace {

namespace fs = std::filesystem;
using policy::Verdict;
using time::Instant;
using wexa_test::get;
using wexa_test::put;
using wexa_test::TempDir;

// 2026-12-15T10:00:00Z.
constexpr std::int64_t T10 = 1797328800;
// The nanosecond part is 0, so a block whose end reads 2026-12-15T10:00:00Z ends exactly at NOW
// and is no longer active then.
const Instant NOW{T10, 0};

// Without a label the block gets one made from its id: block("a", ...) is labelled "label of a".
OwnBlock block(std::string id, std::optional<std::string> until, bool locked = false, std::string label = "") {
  if (label.empty()) label = "label of " + id;
  // id is moved from here, so the default label has to be built from it before this line.
  return OwnBlock{std::move(id), std::move(label), "2026-12-15T09:00:00Z", std::move(until), locked};
}

// The ids keep the order of the list and any duplicates, so comparing them checks order and number
// as well as membership.
std::vector<std::string> ids(const Own& o) {
  std::vector<std::string> out;
  for (const auto& b : o.blocks()) out.push_back(b.id);
  return out;
}

TEST(OwnFile, WrittenByTheProgramReadsBackEqualAfterARestart) {
  TempDir tmp;
  const fs::path file = tmp.path() / "own.json";
  Own o = Own::open(file);
  // The byte C0 cannot occur in valid UTF-8. add turns it into U+FFFD, the bytes EF BF BD, before
  // storing it, so the list in memory already equals what a later open reads.
  ASSERT_TRUE(o.add(block("com.example.game", "2026-12-15T11:00:00Z", true, "Game \xC0!"), NOW));
  ASSERT_TRUE(o.add(block("*", std::nullopt, false, "Everything"), NOW));
  o.save();
  // The file has the keys in the order of the fields of OwnBlock and writes a missing end as null.
  // to_json_value sorts its keys, so its text for the same block differs.
  EXPECT_EQ(get(file),
            "[{\"id\":\"com.example.game\",\"label\":\"Game \xEF\xBF\xBD!\",\"since\":"
            "\"2026-12-15T09:00:00Z\",\"until\":\"2026-12-15T11:00:00Z\",\"locked\":true},"
            "{\"id\":\"*\",\"label\":\"Everything\",\"since\":\"2026-12-15T09:00:00Z\","
            "\"until\":null,\"locked\":false}]");
  Own again = Own::open(file);
  EXPECT_EQ(again.blocks(), o.blocks());
  EXPECT_EQ(again.blocks()[0].label, "Game \xEF\xBF\xBD!");
}

// A block is taken whole or not at all, but the list is not: the blocks before a faulty one stay.
// Two forms are read, objects with named keys and arrays of five values in the order id, label,
// since, until, locked.
TEST(OwnFile, ReadingIsAllOrNothing) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> ids;  // empty for a rejected file
  };
  // since and until are not checked as times on reading, so "s" and "u" pass. An unknown key or an
  // absent until is accepted; a repeated key, an absent locked or a value of the wrong type is
  // not.
  const Case cases[] = {
      {"objects",
       R"([{"id":"a","label":"A","since":"s","until":"u","locked":true},{"id":"b","label":"B","since":"s","locked":false}])",
       {"a", "b"}},
      {"arrays", R"([["a","A","s",null,false],["b","B","s","2026-01-01T00:00:00Z",true]])", {"a", "b"}},
      {"unknown keys", R"([{"color":"red","id":"a","label":"A","since":"s","locked":false}])", {"a"}},
      {"repeated key", R"([{"id":"a","id":"b","label":"A","since":"s","locked":false}])", {}},
      {"missing locked", R"([{"id":"a","label":"A","since":"s"}])", {}},
      {"locked as text", R"([{"id":"a","label":"A","since":"s","locked":"true"}])", {}},
      {"until a number", R"([{"id":"a","label":"A","since":"s","until":5,"locked":false}])", {}},
      {"short array", R"([["a","A","s",null]])", {}},
      // The blocks read whole before a fault stay.
      {"one bad after a good one", R"([["a","A","s",null,false],["b","B",1,null,false]])", {"a"}},
      {"not a list", R"({"id":"a","label":"A","since":"s","locked":false})", {}},
      {"garbage", "own", {}},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    put(tmp.path() / "own.json", c.text);
    EXPECT_EQ(ids(Own::open(tmp.path() / "own.json")), c.ids) << c.name;
  }
  put(tmp.path() / "own.json", R"([{"id":"b","label":"B","since":"s","locked":false}])");
  // An object without the until key reads as a block without an end, the same as a written null.
  EXPECT_EQ(Own::open(tmp.path() / "own.json").blocks()[0].until, std::nullopt);
  // A directory under the file's name cannot be read as a file, yet open still returns an empty
  // store, as it does for a missing file.
  fs::create_directories(tmp.path() / "dir.json");
  EXPECT_TRUE(Own::open(tmp.path() / "dir.json").blocks().empty());
  EXPECT_TRUE(Own::open(tmp.path() / "missing.json").blocks().empty());
}

// The end itself is outside the block: at 10:00:00 it is over, one nanosecond earlier it is still
// in force. The end 13:00 at +03:00 is that same instant, 10:00Z.
TEST(OwnBlocks, ActiveUntilTheEndToTheNanosecond) {
  const OwnBlock b = block("a", "2026-12-15T10:00:00Z");
  EXPECT_FALSE(b.active(NOW));
  EXPECT_TRUE(b.active(Instant{T10 - 1, 999'999'999}));
  EXPECT_TRUE(block("a", "2026-12-15T13:00:00+03:00").active(Instant{T10 - 1, 999'999'999}));
  // The LL keeps the product in 64 bits: 100 * 365 * 86400 is 3153600000, more than a 32-bit int
  // holds.
  EXPECT_TRUE(block("a", std::nullopt).active(Instant{T10 + 100LL * 365 * 86400, 0}));
  EXPECT_FALSE(block("a", "soon").active(Instant{0, 0}));
  EXPECT_FALSE(block("a", "2026-12-15T18:30:00").active(Instant{0, 0}));  // no offset
}

TEST(OwnBlocks, AddReplacesPrunesAndRefuses) {
  Own o;
  // These blocks have no end, so no later prune thins them out and the store is exactly at
  // MAX_BLOCKS.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(o.add(block("app" + std::to_string(i), std::nullopt), NOW));
  auto refused = o.add(block("app50", std::nullopt), NOW);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "own.limit");
  EXPECT_EQ(o.blocks().size(), 50u);

  // The same id as one of the 50 replaces it, and it moves to the end.
  ASSERT_TRUE(o.add(block("app7", "2026-12-15T12:00:00Z", false, "new seven"), NOW));
  EXPECT_EQ(o.blocks().size(), 50u);
  EXPECT_EQ(o.blocks().back().label, "new seven");
  const auto now_ids = ids(o);
  EXPECT_EQ(std::count(now_ids.begin(), now_ids.end(), "app7"), 1);

  // An ended block no longer counts: it is pruned first.
  Own ended;
  // Added ten seconds before NOW with nine seconds to run, so the lock is in force at the add and
  // has been over for one second at NOW.
  ASSERT_TRUE(ended.add(block("x", "2026-12-15T09:59:59Z", true), Instant{T10 - 10, 0}));
  ASSERT_TRUE(ended.add(block("y", "not a time"), Instant{T10 - 10, 0}));  // stored as given
  ASSERT_TRUE(ended.add(block("x", std::nullopt), NOW));                   // the locked x has ended
  // y is gone as well: an end that does not parse counts as passed, so the prune inside the last
  // add drops it together with the old x.
  EXPECT_EQ(ids(ended), std::vector<std::string>{"x"});
  EXPECT_EQ(ended.blocks()[0].until, std::nullopt);
}

TEST(OwnBlocks, LockedBlockRefusesEvenAnIdenticalOne) {
  Own o;
  // This block ends one second after NOW. The adds below run at NOW plus five seconds, so their
  // prune has something to remove.
  ASSERT_TRUE(o.add(block("old", "2026-12-15T10:00:01Z"), NOW));
  const OwnBlock locked = block("a", "2026-12-15T11:00:00Z", true);
  ASSERT_TRUE(o.add(locked, NOW));
  for (const auto& again : {locked, block("a", std::nullopt, false)}) {
    auto r = o.add(again, Instant{T10 + 5, 0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "own.locked");
  }
  // Both adds were refused, yet "old" has been dropped, because add prunes before it decides.
  EXPECT_EQ(ids(o), std::vector<std::string>{"a"});  // the prune stays done
  EXPECT_EQ(o.blocks()[0], locked);
}

TEST(OwnBlocks, RefusedAddKeepsTheBlockItMeantToReplace) {
  // A file edited by hand can hold more than 50 blocks.
  TempDir tmp;
  // The text uses the array form, with app0 to app50 and no ends, so that the count is 51 and
  // nothing can be pruned.
  std::string text = "[";
  for (int i = 0; i < 51; ++i) {
    text += (i ? "," : "") + std::string("[\"app") + std::to_string(i) + "\",\"L\",\"s\",null,false]";
  }
  put(tmp.path() / "own.json", text + "]");
  Own o = Own::open(tmp.path() / "own.json");
  ASSERT_EQ(o.blocks().size(), 51u);
  // Leaving app3 out, 50 other blocks are in force, which is already the limit, so even a
  // replacement is refused. The old app3 has to keep its place and its label "L", so add must not
  // take it out before the limit is checked.
  auto r = o.add(block("app3", std::nullopt, false, "replacement"), NOW);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "own.limit");
  ASSERT_EQ(o.blocks().size(), 51u);
  EXPECT_EQ(o.blocks()[3].id, "app3");
  EXPECT_EQ(o.blocks()[3].label, "L");
}

TEST(OwnBlocks, PruneAndRemove) {
  TempDir tmp;
  put(tmp.path() / "own.json",
      R"([["a","A","s",null,false],["*","all","s","2026-12-15T10:00:00Z",true],)"
      R"(["a","A2","s","2026-12-15T10:00:00.5Z",true],["b","B","s","word",false],["*","all","s",null,false]])");
  Own o = Own::open(tmp.path() / "own.json");
  // Prune and remove each work on their own copy, so both start from the same five blocks.
  Own pruned = o;
  pruned.prune(NOW);
  // The first "*" ends exactly at NOW and "word" is no time, so both go. The second "a" ends half
  // a second after NOW and stays.
  EXPECT_EQ(ids(pruned), (std::vector<std::string>{"a", "a", "*"}));

  Own removed = o;
  removed.remove("a");  // both, the locked one too
  EXPECT_EQ(ids(removed), (std::vector<std::string>{"*", "b", "*"}));
  // In remove, "*" is an id like any other and not a pattern: b stays.
  removed.remove("*");
  EXPECT_EQ(ids(removed), (std::vector<std::string>{"b"}));
}

TEST(OwnBlocks, Verdicts) {
  struct Case {
    const char* name;
    std::vector<OwnBlock> blocks;
    bool always_allowed;
    std::optional<Verdict> want;
  };
  // Ends are compared as instants, not as texts: 13:20 at +03:00 ties with 10:20Z, and the later
  // block in the list wins. The verdict still carries the until text as it was stored.
  const Case cases[] = {
      {"no block", {block("other.app", std::nullopt)}, false, std::nullopt},
      {"named block",
       {block("game.app", "2026-12-15T11:00:00Z", true, "Game")},
       false,
       Verdict::Own{"Game", "2026-12-15T11:00:00Z", true}},
      {"every app: the app's own label",
       {block("*", std::nullopt, false, "All")},
       false,
       Verdict::Own{"Front App", std::nullopt, false}},
      {"every app spares an always-allowed app", {block("*", std::nullopt)}, true, std::nullopt},
      {"a named block still blocks an always-allowed app",
       {block("game.app", std::nullopt, false, "G")},
       true,
       Verdict::Own{"G", std::nullopt, false}},
      {"open-ended wins over one ending in ten minutes",
       {block("game.app", std::nullopt, false, "open"), block("game.app", "2026-12-15T10:10:00Z", true, "ten")},
       false,
       Verdict::Own{"open", std::nullopt, false}},
      {"the later end wins",
       {block("game.app", "2026-12-15T10:20:00Z", false, "twenty"), block("*", "2026-12-15T10:10:00Z", true, "ten")},
       false,
       Verdict::Own{"twenty", "2026-12-15T10:20:00Z", false}},
      {"equal ends: the later in the list",
       {block("game.app", "2026-12-15T10:20:00Z", false, "first"),
        block("game.app", "2026-12-15T13:20:00+03:00", true, "second")},
       false,
       Verdict::Own{"second", "2026-12-15T13:20:00+03:00", true}},
      {"ended and unparsable blocks do not count",
       {block("game.app", "2026-12-15T10:00:00Z"), block("game.app", "later")},
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Through a file: a store may hold two blocks with one id (a hand-edited file).
    TempDir tmp;
    json::Value list = json::Value::array();
    for (const auto& b : c.blocks) {
      list.push_back({b.id, b.label, b.since, b.until ? json::Value(*b.until) : json::Value(), b.locked});
    }
    put(tmp.path() / "own.json", json::dump(list));
    Own o = Own::open(tmp.path() / "own.json");
    // Confirms that the file gave back the intended blocks, so a wrong verdict below cannot come
    // from the reading.
    ASSERT_EQ(o.blocks(), c.blocks) << c.name;
    EXPECT_EQ(o.verdict(NOW, "game.app", "Front App", c.always_allowed), c.want) << c.name;
  }
}

TEST(OwnBlocks, JsonValueForTheView) {
  Own o;
  ASSERT_TRUE(o.add(block("a", std::nullopt, true, "A"), NOW));
  ASSERT_TRUE(o.add(block("b", "2026-12-15T11:00:00Z", false, "B"), NOW));
  // The keys come out sorted, with locked before since, unlike in own.json.
  EXPECT_EQ(json::dump(o.to_json_value()),
            R"([{"id":"a","label":"A","locked":true,"since":"2026-12-15T09:00:00Z","until":null},)"
            R"({"id":"b","label":"B","locked":false,"since":"2026-12-15T09:00:00Z","until":"2026-12-15T11:00:00Z"}])");
}

TEST(OwnFile, ClearDeletesTheFileAndKeepsThePath) {
  TempDir tmp;
  Own o = Own::open(tmp.path() / "own.json");
  ASSERT_TRUE(o.add(block("a", std::nullopt), NOW));
  o.save();
  ASSERT_TRUE(fs::exists(tmp.path() / "own.json"));
  o.clear();
  EXPECT_TRUE(o.blocks().empty());
  EXPECT_FALSE(fs::exists(tmp.path() / "own.json"));
  // The path outlives clear, so a later save creates the file again with only the new block.
  ASSERT_TRUE(o.add(block("b", std::nullopt), NOW));
  o.save();
  EXPECT_EQ(ids(Own::open(tmp.path() / "own.json")), std::vector<std::string>{"b"});
}

// A damaged own.json is kept aside and told; the blocks it held whole before the damage stay
// (a locked block the child set is not dropped by cutting the file) and are in own.json again
// at once.
TEST(OwnFile, DamageKeepsTheLeadingBlocksAndTheFileAside) {
  const std::string whole =
      R"([{"id":"*","label":"All apps","since":"2026-12-15T10:00:00Z","until":null,"locked":true},)"
      R"({"id":"org.gnome.Chess","label":"Chess","since":"2026-12-15T10:00:00Z","until":null,"locked":false}])";
  // The first ",{" in the text lies between the two blocks; adding 1 skips the comma and gives the
  // offset of the second block's opening brace.
  const auto second = whole.find(",{") + 1;
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> ids;
  };
  // Adding 20 cuts inside the second id, and the first 30 characters end before the first block's
  // since. Without the closing bracket both blocks are whole, but the file still counts as
  // damaged.
  const Case cases[] = {
      {"cut in the second block", whole.substr(0, second + 20), {"*"}},
      {"cut before the closing bracket", whole.substr(0, whole.size() - 1), {"*", "org.gnome.Chess"}},
      {"cut in the first block", whole.substr(0, 30), {}},
      {"garbage after the first block", whole.substr(0, second) + "\x01\xff", {"*"}},
      {"empty", "", {}},
  };
  TempDir tmp;
  const fs::path file = tmp.path() / "own.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(file, c.text);
    std::optional<vault::Damage> damage;
    Own o = Own::open(file, &damage);
    EXPECT_EQ(ids(o), c.ids);
    ASSERT_TRUE(damage);
    EXPECT_EQ(damage->file, file);
    EXPECT_TRUE(damage->reason.starts_with("not an own-block store: ")) << damage->reason;
    ASSERT_TRUE(damage->kept);
    // The file kept aside holds the damaged bytes unchanged, including the part that could not be
    // read.
    EXPECT_EQ(get(*damage->kept), c.text);
    // What was kept is in own.json already.
    Own again = Own::open(file);
    ASSERT_EQ(ids(again), c.ids);
    if (!c.ids.empty()) {
      EXPECT_TRUE(again.blocks()[0].locked);
    }
    std::error_code ec;
    // Clears the name for the next case. The error_code overload reports a failure without
    // throwing.
    fs::remove(file, ec);
  }
  std::optional<vault::Damage> none;
  put(file, whole);
  EXPECT_EQ(ids(Own::open(file, &none)), (std::vector<std::string>{"*", "org.gnome.Chess"}));
  // A file that reads whole leaves the caller's optional unset, so a value in it means damage.
  EXPECT_FALSE(none);
}

// Every write's outcome reaches the owner's hook: a failure is never only dropped.
TEST(OwnFile, EveryWriteIsToldToTheHook) {
  TempDir tmp;
  Own o = Own::open(tmp.path() / "own.json");
  std::vector<bool> told;
  o.on_write([&](const vault::Result<void>& r) { told.push_back(r.has_value()); });
  o.save();
  // A directory with something in it takes the name own.json.new, and the next save is expected to
  // fail. Once it is gone the third save works again, so the hook hears true, false, true.
  fs::create_directories(tmp.path() / "own.json.new" / "blocker");
  o.save();
  fs::remove_all(tmp.path() / "own.json.new");
  o.save();
  EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace wexa_core::own
