// The argument reader of the user-interface commands: each argument is read under its exact
// key with a fixed type, in the command's order, and the first one that is missing or of the
// wrong type refuses the whole call before any body runs. The refusal is the shell's own
// plain text naming the command and the key, never an error record.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/desktop.hpp"
#include "core/json/fwd.hpp"

namespace wexa_app::commands {

using wexa_core::json::Value;

// Four numbers from the front end that place the challenge view: x, y, width, height.
using shell::Slot;

// The reader of one call's arguments. args is the JSON value the shell delivered; nullptr
// stands for a call whose arguments were not JSON at all, which refuses the first argument
// read (optional ones included). Any value other than an object makes every key absent.
class Args {
 public:
  Args(std::string_view command, const Value* args) : command_(command), args_(args) {}

  // "invalid args `<key>` for command `<command>`: <why>".
  using Refusal = std::string;
  template <class T>
  using Read = std::expected<T, Refusal>;

  // A JSON string only.
  Read<std::string> text(std::string_view key) const;
  // JSON true or false only.
  Read<bool> flag(std::string_view key) const;
  // A whole number written without fraction or exponent, 0 to 4294967295.
  Read<std::uint32_t> count32(std::string_view key) const;
  // A whole number written without fraction or exponent, 0 to 18446744073709551615.
  Read<std::uint64_t> count64(std::string_view key) const;
  // {"x","y","width","height"} or [x, y, width, height], any JSON numbers.
  Read<Slot> rect(std::string_view key) const;

  // The same, with an absent key or null meaning no value.
  Read<std::optional<std::string>> optional_text(std::string_view key) const;
  Read<std::optional<std::uint32_t>> optional_count32(std::string_view key) const;
  Read<std::optional<std::uint64_t>> optional_count64(std::string_view key) const;
  Read<std::optional<Slot>> optional_rect(std::string_view key) const;

 private:
  // The member under key, nullptr when absent; a refusal when the arguments are not JSON.
  Read<const Value*> member(std::string_view key) const;
  Refusal refuse(std::string_view key, std::string_view why) const;
  template <class T, class F>
  Read<std::optional<T>> optional(std::string_view key, F read) const;

  std::string_view command_;
  const Value* args_;
};

}  // namespace wexa_app::commands
