// The blocks that the person at the computer sets on themselves: one app, or every app
// ("*"), blocked for a while or until removed, with the family's rules untouched. Kept in
// memory and written whole to own.json; the agent adds and removes blocks on the user's
// commands and prunes ended ones on its tick, and the enforcement step asks for a verdict
// when the family's rules block nothing.
//
// The store has no lock: its one owner serialises every call.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/fwd.hpp"
#include "core/time/time.hpp"
#include "core/vault/vault.hpp"

namespace wexa_core::policy {
struct Verdict;
}

namespace wexa_core::own {

// The most blocks the store takes.
inline constexpr std::size_t MAX_BLOCKS = 50;
// The id of a block of every app.
inline constexpr std::string_view EVERY_APP = "*";
// Refusals of add.
inline constexpr std::string_view LOCKED = "own.locked";
inline constexpr std::string_view LIMIT = "own.limit";

struct OwnBlock {
  std::string id;                    // the blocked app's id, or "*" for every app
  std::string label;                 // the name shown for the block
  std::string since;                 // when it was set (a timestamp text, only shown)
  std::optional<std::string> until;  // RFC 3339 end; none: until removed
  bool locked = false;               // cannot be replaced (nor, by the agent, removed)

  // In force at now: no end, or an end that parses and lies after now. An end that does not
  // parse counts as passed.
  bool active(time::Instant now) const;

  bool operator==(const OwnBlock&) const = default;
};

class Own {
 public:
  // An empty store in memory only: save and clear touch no file.
  Own() = default;

  // The blocks of the file at path (a missing file gives none); the store keeps the path.
  // Nothing is pruned. A file that cannot be read or does not read whole is kept aside
  // (vault::set_aside) and told in `damage`; of one that breaks off, the blocks read whole
  // before the break stay, and are written at once to a new file.
  static Own open(std::filesystem::path path, std::optional<vault::Damage>* damage = nullptr);

  // Writes the whole list to the path atomically; the outcome goes to the hook of on_write.
  void save() const;
  // Called with the outcome of every write of save() (set once, by the store's owner).
  void on_write(std::function<void(const vault::Result<void>&)> hook) { wrote_ = std::move(hook); }
  // Empties the list and deletes the file (failures ignored); the path stays.
  void clear();

  // Prunes, then adds the block at the end, replacing an unlocked block with the same id.
  // Refusals (the block is dropped): LOCKED when an active block with that id is locked;
  // LIMIT when MAX_BLOCKS blocks of other ids are in force (the block with that id, if any,
  // then stays). Texts are made valid UTF-8.
  std::expected<void, std::string> add(OwnBlock block, time::Instant now);
  // Removes every block that is not active at now; the others keep their order.
  void prune(time::Instant now);
  // Removes every block whose id is exactly id, locked or not.
  void remove(std::string_view id);

  // An OWN verdict when an active block names the app, or a "*" block applies (not to an app
  // that the family's rules always allow). Of several, the one that ends last (open-ended
  // first; on a tie the later in the list). Its label is the app's for a "*" block.
  std::optional<policy::Verdict> verdict(time::Instant now, std::string_view app, std::string_view app_label,
                                         bool always_allowed) const;

  // The blocks as a JSON array of objects (keys sorted; null for no until), for the view.
  json::Value to_json_value() const;

  const std::vector<OwnBlock>& blocks() const { return blocks_; }
  const std::optional<std::filesystem::path>& path() const { return path_; }

  // The compact file text of the list, and the list read from such a text.
  std::string to_text() const;
  static json::Result<std::vector<OwnBlock>> read(std::string_view text);

 private:
  std::vector<OwnBlock> blocks_;
  std::optional<std::filesystem::path> path_;
  std::function<void(const vault::Result<void>&)> wrote_;
};

}  // namespace wexa_core::own
