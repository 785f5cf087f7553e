/*
 * Answers the front end's store commands by keeping loaded JSON files in memory under numeric ids.
 * A load checks the file name, reads the file or takes the defaults, and hands back an id; the
 * commands after it, up to close, find their file by that id. Changes stay in memory until a save
 * writes them out, so a close without a save drops them. One mutex is held for the length of a
 * call, disk access included.
 */
#include "app/shell/store.hpp"

#include "core/vault/vault.hpp"

namespace wexa_app::shell {

namespace json = wexa_core::json;
using json::Value;

bool plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char c : name) {
    // A separator would let the name reach into another folder, and a NUL would end the name early
    // where the path is handed on as a C string.
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

namespace {

// A file that cannot be read, or holds no JSON object, is kept aside (the agent logs it and
// tells the family) and the defaults are taken.
Value read_object(const std::filesystem::path& path, const Value& defaults) {
  auto got = wexa_core::vault::read(path);
  // Three outcomes: a read error sets the file aside, a read that succeeds but has no content goes
  // straight to the defaults, and content must parse to an object to be used.
  if (!got) {
    wexa_core::vault::set_aside(path, got.error());
  } else if (*got) {
    if (auto v = json::parse(**got); v && v->is_object()) return *v;
    wexa_core::vault::set_aside(path, "not a JSON object");
  }
  // Falling back to an empty object keeps the rule that File::data is an object, which the key
  // commands rely on.
  return defaults.is_object() ? defaults : Value::object();
}

}  // namespace

Answer Store::handle(std::string_view command, const Value& args) {
  std::lock_guard lock(mu_);
  // An absent argument and one that is not a string both come back as nothing, so callers reject
  // them alike.
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    const Value* v = json::find(args, key);
    if (!v) return std::nullopt;
    auto t = json::as_text(*v);
    return t ? std::optional<std::string>(std::string(*t)) : std::nullopt;
  };
  if (command == "load" || command == "get_store") {
    auto name = text("path");
    if (!name) return Answer::reject("invalid args `path` for command `" + std::string(command) + "`");
    if (!plain_file_name(*name)) return Answer::reject("the store's file must be a plain name in the data folder");
    auto path = folder_ / *name;
    // A path that is already loaded gives its existing id, and the new call's defaults are
    // ignored. Two ids for one path would hold separate copies, and the later save would overwrite
    // the earlier.
    for (const auto& [rid, f] : files_) {
      if (f.path == path) return Answer::value(std::to_string(rid));
    }
    if (command == "get_store") return Answer::value("null");
    Value defaults = Value::object();
    if (const Value* o = json::find(args, "options")) {
      if (const Value* d = json::find(*o, "defaults"); d && d->is_object()) defaults = *d;
    }
    // Ids count up from 1 and are not reused after a close, so a stale id is rejected instead of
    // reaching another file.
    std::uint64_t rid = next_++;
    files_[rid] = File{path, read_object(path, defaults), defaults};
    return Answer::value(std::to_string(rid));
  }

  const Value* rid_value = json::find(args, "rid");
  auto rid = rid_value ? json::as_u64(*rid_value) : std::nullopt;
  if (!rid) return Answer::reject("invalid args `rid` for command `" + std::string(command) + "`");
  auto it = files_.find(*rid);
  if (it == files_.end()) return Answer::reject("resource id " + std::to_string(*rid) + " is invalid");
  File& f = it->second;
  if (command == "close") {
    // The erase leaves f dangling, so this branch has to return at once.
    files_.erase(it);
    return Answer::value("null");
  }
  auto key = text("key");
  if (command == "set") {
    const Value* value = json::find(args, "value");
    if (!key || !value) return Answer::reject("invalid args for command `set`");
    f.data[*key] = *value;
    return Answer::value("null");
  }
  if (command == "get") {
    if (!key) return Answer::reject("invalid args `key` for command `get`");
    auto found = f.data.find(*key);
    // The flag tells a stored null from a missing key: [null,true] against [null,false].
    Value out = Value::array({found == f.data.end() ? Value() : *found, found != f.data.end()});
    return Answer::value(json::dump(out));
  }
  if (command == "has") {
    if (!key) return Answer::reject("invalid args `key` for command `has`");
    return Answer::value(f.data.contains(*key) ? "true" : "false");
  }
  if (command == "delete") {
    if (!key) return Answer::reject("invalid args `key` for command `delete`");
    return Answer::value(f.data.erase(*key) > 0 ? "true" : "false");
  }
  if (command == "clear") {
    f.data = Value::object();
    return Answer::value("null");
  }
  if (command == "reset") {
    // Unlike clear, this goes back to the defaults given at load, which are an empty object when
    // none were given.
    f.data = f.defaults;
    return Answer::value("null");
  }
  if (command == "keys" || command == "values" || command == "entries") {
    Value out = Value::array();
    for (const auto& [k, v] : f.data.items()) {
      if (command == "keys")
        out.push_back(k);
      else if (command == "values")
        out.push_back(v);
      else
        out.push_back(Value::array({k, v}));
    }
    return Answer::value(json::dump(out));
  }
  if (command == "length") return Answer::value(std::to_string(f.data.size()));
  if (command == "reload") {
    // Unsaved changes are lost here, and an unreadable file is set aside just as on load.
    f.data = read_object(f.path, f.defaults);
    return Answer::value("null");
  }
  if (command == "save") {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    auto written = wexa_core::vault::write(f.path, json::dump(f.data));
    if (!written) return Answer::reject("the store could not be saved");
    return Answer::value("null");
  }
  // Reached only with a valid rid; an unknown command without one is answered by the rid checks
  // above.
  return Answer::reject("Command plugin:store|" + std::string(command) + " not found");
}

}  // namespace wexa_app::shell
