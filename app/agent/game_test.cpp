// Tasks, rewards and badges: the picture's form, and which decisions raise a notice.
#include <gtest/gtest.h>

#include "app/agent/testing/rig.hpp"
#include "app/agent/view.hpp"

namespace wexa_app::agent {
namespace {

using engine::EngineError;
using testing::Rig;

constexpr std::string_view GAME = "/game/public/1.0/detail";

Value page(const Value& content) { return Value{{"content", content}, {"last", true}}; }

struct Picture {
  Value tasks = Value::array();
  Value rewards = Value::array();
  Value pending = Value::array();
  Value badges = Value::array();
  Value redemptions = Value::array();
  Value answer() const {
    return Value{{"tasks", page(tasks)}, {"rewards", page(rewards)},          {"pendingTasks", page(pending)},
                 {"badges", badges},     {"decidedRedemptions", redemptions}, {"stars", 12}};
  }
};

Value badge(std::string_view code, std::string_view title, Value earned) {
  return Value{{"code", code}, {"title", title}, {"earnedAt", std::move(earned)}};
}
Value task(std::string_view id, Value entry) { return Value{{"id", id}, {"entry", std::move(entry)}}; }
Value entry(std::string_view id, std::string_view status) { return Value{{"id", id}, {"status", status}}; }

struct Game {
  Rig r;
  Agent& a;
  Game() : a((r.f.service.set_paired(true), r.make())) {}
  std::vector<Notice> fetch(const Value& answer) {
    r.f.notifier->clear();
    r.f.service.script(GAME, answer);
    game(a);
    std::vector<Notice> out;
    for (const auto& s : r.f.notifier->shown()) out.push_back(s.notice);
    return out;
  }
};

TEST(Game, FirstFetchStoresTheFlatPictureWithoutNotices) {
  Game g;
  Picture p;
  p.badges = Value::array({badge("b1", "Early bird", "2026-12-01T08:00:00Z")});
  p.tasks = Value::array({task("t1", entry("e1", "APPROVED"))});
  p.redemptions = Value::array({Value{{"id", "d1"}, {"title", "Ice cream"}, {"status", "APPROVED"}}});
  EXPECT_TRUE(g.fetch(p.answer()).empty());
  ASSERT_EQ(g.r.f.service.requests(GAME).size(), 1u);
  EXPECT_EQ(g.r.f.service.requests(GAME)[0].body, (Value{{"size", 100}}));
  Value stored = g.a.state.lock()->game;
  EXPECT_EQ(stored["tasks"], p.tasks);
  EXPECT_EQ(stored["rewards"], Value::array());
  EXPECT_EQ(stored["pendingTasks"], Value::array());
  EXPECT_EQ(stored["stars"], 12);
  EXPECT_EQ(view(g.a)["game"], stored);
}

TEST(Game, EachDecisionIsNotifiedOnce) {
  Game g;
  Picture p;
  p.badges = Value::array({badge("b1", "Bookworm", nullptr), badge("b2", "Helper", nullptr)});
  p.pending =
      Value::array({Value{{"id", "e1"}, {"title", "Tidy room"}, {"stars", 5}},
                    Value{{"id", "e2"}, {"title", "Homework"}, {"stars", 3}},
                    Value{{"id", "e3"}, {"title", "Walk the dog"}, {"stars", 2}}, Value{{"id", "e4"}, {"title", 7}}});
  p.tasks = Value::array({task("t1", entry("e1", "PENDING")), task("t2", entry("e2", "PENDING"))});
  EXPECT_TRUE(g.fetch(p.answer()).empty());

  Picture q = p;
  q.badges = Value::array({badge("b1", "Bookworm", "2026-12-15T10:00:00Z"), badge("b2", "Helper", nullptr),
                           badge("b3", "Brand new", "2026-12-15T10:00:00Z")});
  q.pending = Value::array({p.pending[2]});  // e3 still waits
  q.tasks = Value::array({task("t1", entry("e1", "APPROVED")), task("t2", entry("e2", "REJECTED")),
                          task("t4", entry("e4", "APPROVED"))});  // e4: approved, title not a text, no stars
  q.redemptions = Value::array({Value{{"id", "d1"}, {"title", "Ice cream"}, {"status", "DENIED"}},
                                Value{{"id", "d2"}, {"title", "Movie night"}, {"status", "APPROVED"}},
                                Value{{"id", "d3"}, {"title", "Later"}, {"status", "PENDING"}}});
  EXPECT_EQ(g.fetch(q.answer()),
            (std::vector<Notice>{
                {"New badge!", "You earned “Bookworm”. Well done!"},
                {"Task approved", "Tidy room: +5 stars for you!"},
                {"About your task", "Homework isn't checked off yet. You can mark it again when it's ready."},
                {"Task approved", ": +null stars for you!"},
                {"About your reward", "Not this time for Ice cream. Your stars are back."},
                {"Reward approved!", "Movie night is yours. Enjoy!"},
            }));
  // The same picture again: nothing new.
  EXPECT_TRUE(g.fetch(q.answer()).empty());
}

// Codes and ids are compared as JSON values of the same kind: a whole number and a number
// with a fraction are different values, though both read as one.
TEST(Game, CodesAndIdsOfDifferentNumberKindsDiffer) {
  struct Case {
    const char* before;  // the code or id in the first picture, as JSON text
    const char* after;   // in the second
    bool notice;
  };
  const Case cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"1.0", "1", false},
      {"1.5", "1.5", true},
      {"1", "\"1\"", false},
      {"-1", "-1", true},
      {"[1,2]", "[1,2.0]", false},
      {"{\"a\":1}", "{\"a\":1}", true},
      {"{\"a\":1}", "{\"a\":1e0}", false},
      {"null", "null", true},
  };
  for (const auto& c : cases) {
    Value before = *wexa_core::json::parse(c.before), after = *wexa_core::json::parse(c.after);
    // A badge earned since the first picture.
    {
      Game g;
      Picture p;
      p.badges = Value::array({Value{{"code", before}, {"title", "Bookworm"}, {"earnedAt", nullptr}}});
      EXPECT_TRUE(g.fetch(p.answer()).empty());
      p.badges = Value::array({Value{{"code", after}, {"title", "Bookworm"}, {"earnedAt", "2026-12-15T10:00:00Z"}}});
      EXPECT_EQ(g.fetch(p.answer()).size(), c.notice ? 1u : 0u) << "badge " << c.before << " " << c.after;
    }
    // A task decided since the first picture.
    {
      Game g;
      Picture p;
      p.pending = Value::array({Value{{"id", before}, {"title", "Tidy room"}, {"stars", 5}}});
      EXPECT_TRUE(g.fetch(p.answer()).empty());
      p.pending = Value::array();
      p.tasks = Value::array({Value{{"id", "t1"}, {"entry", Value{{"id", after}, {"status", "APPROVED"}}}}});
      EXPECT_EQ(g.fetch(p.answer()).size(), c.notice ? 1u : 0u) << "task " << c.before << " " << c.after;
    }
    // A redemption decided in the second picture that the first had decided already.
    {
      Game g;
      Picture p;
      p.redemptions = Value::array({Value{{"id", before}, {"title", "Ice cream"}, {"status", "APPROVED"}}});
      EXPECT_TRUE(g.fetch(p.answer()).empty());
      p.redemptions = Value::array({Value{{"id", after}, {"title", "Ice cream"}, {"status", "APPROVED"}}});
      EXPECT_EQ(g.fetch(p.answer()).size(), c.notice ? 0u : 1u) << "reward " << c.before << " " << c.after;
    }
  }
}

TEST(Game, APendingEntryThatNoTaskCarriesRaisesNothing) {
  Game g;
  Picture p;
  p.pending = Value::array({Value{{"id", "e9"}, {"title", "Gone"}, {"stars", 1}}});
  g.fetch(p.answer());
  Picture q;
  q.tasks = Value::array({task("t1", entry("e1", "APPROVED"))});
  EXPECT_TRUE(g.fetch(q.answer()).empty());
}

TEST(Game, AMalformedAnswerKeepsTheOldPicture) {
  Game g;
  Picture p;
  p.badges = Value::array({badge("b1", "Bookworm", nullptr)});
  g.fetch(p.answer());
  Value before = g.a.state.lock()->game;

  Picture q = p;
  q.badges = Value::array({badge("b1", "Bookworm", "2026-12-15T10:00:00Z")});
  Value flat = q.answer();
  flat["tasks"] = Value::array();  // already a plain array
  Value no_content = q.answer();
  no_content["rewards"] = Value{{"items", Value::array()}};
  Value missing = q.answer();
  missing.erase("pendingTasks");
  for (const Value& bad : {flat, no_content, missing, Value::array(), Value("x")}) {
    EXPECT_TRUE(g.fetch(bad).empty());
    EXPECT_EQ(g.a.state.lock()->game, before);
  }
  // The next good answer is compared with the picture that stayed.
  EXPECT_EQ(g.fetch(q.answer()).size(), 1u);
}

TEST(Game, AFailedFetchIsRecordedAndKeepsThePicture) {
  Game g;
  g.fetch(Picture{}.answer());
  Value before = g.a.state.lock()->game;
  g.r.f.service.script(GAME, std::unexpected(EngineError::make(503, "service.busy")));
  game(g.a);
  EXPECT_EQ(g.a.state.lock()->game, before);
  EXPECT_EQ(view(g.a)["error"]["key"], "service.busy");
}

TEST(Game, NoticesComeInTheEngineLanguage) {
  Game g;
  Picture p;
  p.badges = Value::array({badge("b1", "Kitap kurdu", nullptr)});
  g.fetch(p.answer());
  g.r.f.service.set_locale("tr", "Europe/Istanbul");
  p.badges = Value::array({badge("b1", "Kitap kurdu", "2026-12-15T10:00:00Z")});
  auto got = g.fetch(p.answer());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].title, texts("tr").badge_title);
  EXPECT_EQ(got[0].body, fill(texts("tr").badge_body, "{badge}", "Kitap kurdu"));
}

TEST(Game, TheRealTimeNoticeQueuesTheJob) {
  Game g;
  g.r.f.service.standing(GAME, Picture{}.answer());
  Worker w(g.a);
  g.a.queue(Work::Game);
  w.step();
  EXPECT_EQ(g.r.f.service.requests(GAME).size(), 1u);
  EXPECT_TRUE(g.a.state.lock()->game.is_object());
}

}  // namespace
}  // namespace wexa_app::agent
