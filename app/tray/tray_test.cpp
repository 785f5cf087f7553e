// The tray's menu and its items' actions, over a recording desktop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tray/tray.hpp"

namespace wexa_app::tray {
namespace {

struct Recorder final : shell::Desktop {
  std::vector<std::string> calls;
  void post(std::function<void()> work) override { work(); }
  void emit(std::string event, std::string) override { calls.push_back("emit " + event); }
  void emit_to(std::string label, std::string event, std::string) override {
    calls.push_back("emit_to " + label + " " + event);
  }
  void open_window(shell::WindowPlan plan) override { calls.push_back("open " + plan.label); }
  void show(std::string label) override { calls.push_back("show " + label); }
  void hide(std::string label) override { calls.push_back("hide " + label); }
  void close(std::string label) override { calls.push_back("close " + label); }
  bool has_window(const std::string&) override { return true; }
  std::optional<std::string> add_child_view(const std::string&, shell::ChildView) override { return std::nullopt; }
  void place_child_view(const std::string&, const shell::Slot&) override {}
  void close_child_views(const std::string&) override {}
  void set_tray(std::string tooltip, std::string title, std::vector<shell::MenuItem> menu) override {
    std::string line = "tray " + tooltip + "|" + title + "|";
    for (const auto& m : menu) line += (m.id.empty() ? "-" : m.id + ":" + m.text + (m.enabled ? "" : "(off)")) + ";";
    calls.push_back(line);
  }
  void notify(shell::Notice) override { calls.push_back("notify"); }
  void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
  void restart() override { calls.push_back("restart"); }
};

std::string ids(const std::vector<shell::MenuItem>& menu) {
  std::string out;
  for (const auto& m : menu) out += (m.id.empty() ? "-" : m.id) + " ";
  return out;
}

TEST(Tray, TheMenuFollowsPairingAndTheWaitingUpdate) {
  Texts en;
  EXPECT_EQ(ids(menu("Not paired", false, false, en)), "status - open quit ");
  EXPECT_EQ(ids(menu("3 h left", true, false, en)), "status - open ");
  EXPECT_EQ(ids(menu("x", false, true, en)), "status - open update quit ");
  EXPECT_EQ(ids(menu("x", true, true, en)), "status - open update ");
  auto m = menu("Not paired", false, false, en);
  EXPECT_FALSE(m[0].enabled);
  EXPECT_EQ(m[2].text, "Open Wexa");
  EXPECT_EQ(m[3].text, "Quit Wexa");
}

TEST(Tray, CreateShowsAnUnpairedMenuInEnglish) {
  Recorder d;
  create(d, false);
  EXPECT_EQ(d.calls, (std::vector<std::string>{"tray Wexa||status:Not paired(off);-;open:Open Wexa;quit:Quit Wexa;"}));
}

TEST(Tray, ItemsActByTheirIds) {
  bool paired = false;
  int updates = 0;
  Actions actions{[&] { return paired; }, [&] { ++updates; }};
  Recorder d;
  on_menu(d, "open", actions);
  on_menu(d, "status", actions);
  on_menu(d, "update", actions);
  on_menu(d, "quit", actions);
  EXPECT_EQ(d.calls, (std::vector<std::string>{"show main", "exit 0"}));
  EXPECT_EQ(updates, 1);
  // A menu built before pairing: its quit item does nothing once the device is paired.
  paired = true;
  Recorder later;
  on_menu(later, "quit", actions);
  on_menu(later, "Quit", actions);
  EXPECT_TRUE(later.calls.empty());
}

}  // namespace
}  // namespace wexa_app::tray
