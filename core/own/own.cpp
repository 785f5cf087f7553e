#include "core/own/own.hpp"

#include <algorithm>
#include <limits>

#include <unistd.h>

#include "core/json/record.hpp"
#include "core/json/text.hpp"
#include "core/json/value.hpp"
#include "core/policy/policy.hpp"
#include "core/vault/vault.hpp"

namespace wexa_core::own {

// The file's field table: keys in the order in which they are written.
constexpr auto fields(std::type_identity<OwnBlock>) {
  using namespace json;
  return std::tuple{required("id", &OwnBlock::id), required("label", &OwnBlock::label),
                    required("since", &OwnBlock::since), optional("until", &OwnBlock::until),
                    required("locked", &OwnBlock::locked)};
}

namespace {

// The end of a block; an open-ended block ends after every instant.
std::optional<time::Instant> end_of(const OwnBlock& b) {
  if (!b.until) return time::Instant{std::numeric_limits<std::int64_t>::max(), 999'999'999};
  return time::instant(*b.until);
}

}  // namespace

bool OwnBlock::active(time::Instant now) const {
  if (!until) return true;
  auto end = time::instant(*until);
  return end && now < *end;
}

Own Own::open(std::filesystem::path path, std::optional<vault::Damage>* damage) {
  Own store;
  store.path_ = path;
  auto text = vault::read(path);
  std::optional<std::string> refused;
  if (!text) {
    refused = text.error();
  } else if (*text) {
    if (auto blocks = read(**text)) {
      store.blocks_ = std::move(*blocks);
    } else {
      refused = "not an own-block store: " + blocks.error();
      // The blocks read whole before the fault stay: a cut file keeps the child's own
      // (locked) blocks that it held in full.
      json::Reader r(**text);
      if (r.begin_array()) {
        for (;;) {
          auto more = r.more();
          if (!more || !*more) break;
          auto block = json::Codec<OwnBlock>::read(r);
          if (!block) break;
          store.blocks_.push_back(std::move(*block));
        }
      }
    }
  }
  if (refused) {
    auto d = vault::set_aside(path, std::move(*refused));
    if (damage) *damage = std::move(d);
    // What was kept goes to a new file at once, before anything else can end the program.
    if (!store.blocks_.empty()) (void)vault::write(path, store.to_text());
  }
  return store;
}

json::Result<std::vector<OwnBlock>> Own::read(std::string_view text) {
  return json::read_document<std::vector<OwnBlock>>(text);
}

std::string Own::to_text() const { return json::to_text(blocks_); }

json::Value Own::to_json_value() const { return json::to_value(blocks_); }

void Own::save() const {
  if (!path_) return;
  auto wrote = vault::write(*path_, to_text());
  if (wrote_) wrote_(wrote);
}

void Own::clear() {
  blocks_.clear();
  if (path_) ::unlink(path_->c_str());
}

void Own::prune(time::Instant now) {
  std::erase_if(blocks_, [&](const OwnBlock& b) { return !b.active(now); });
}

void Own::remove(std::string_view id) {
  std::erase_if(blocks_, [&](const OwnBlock& b) { return b.id == id; });
}

std::expected<void, std::string> Own::add(OwnBlock block, time::Instant now) {
  block.id = json::valid_utf8(block.id);
  block.label = json::valid_utf8(block.label);
  block.since = json::valid_utf8(block.since);
  if (block.until) block.until = json::valid_utf8(*block.until);

  prune(now);
  std::size_t others = 0;
  for (const auto& b : blocks_) {
    if (b.id != block.id) {
      ++others;
    } else if (b.locked) {
      return std::unexpected(std::string(LOCKED));
    }
  }
  // The limit counts the other blocks before anything is removed, so a refused add never
  // costs the child the block it meant to replace.
  if (others >= MAX_BLOCKS) return std::unexpected(std::string(LIMIT));
  remove(block.id);
  blocks_.push_back(std::move(block));
  return {};
}

std::optional<policy::Verdict> Own::verdict(time::Instant now, std::string_view app, std::string_view app_label,
                                            bool always_allowed) const {
  const OwnBlock* chosen = nullptr;
  time::Instant chosen_end;
  for (const auto& b : blocks_) {
    if (!(b.id == app || (b.id == EVERY_APP && !always_allowed))) continue;
    auto end = end_of(b);
    if (!end || !(now < *end)) continue;  // not active
    if (!chosen || *end >= chosen_end) {
      chosen = &b;
      chosen_end = *end;
    }
  }
  if (!chosen) return std::nullopt;
  return policy::Verdict(policy::Verdict::Own{chosen->id == EVERY_APP ? std::string(app_label) : chosen->label,
                                              chosen->until, chosen->locked});
}

}  // namespace wexa_core::own
