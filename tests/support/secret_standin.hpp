// For test programs that need a Secret Service whose answers the test decides: runs the
// program again inside a private D-Bus session where a small stand-in Secret Service
// (secret_standin.py) owns org.freedesktop.secrets, and drives that stand-in.
//
//   int main(int argc, char** argv) {
//     if (int status = wexa_tests::standin::session(argc, argv); status >= 0) return status;
//     testing::InitGoogleTest(&argc, argv);
//     return RUN_ALL_TESTS();
//   }
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wexa_tests::standin {

// Outside the private session: runs the program in one and returns its exit status. Inside
// it: waits until the stand-in owns its name and returns -1 (or an exit status above 0 when
// it never does).
int session(int argc, char** argv);

using Attributes = std::map<std::string, std::string>;

// Every collection, item and alias forgotten, and no knob set.
void reset();
// A collection with that label (alias "" for none); its object path.
std::string add_collection(const std::string& label, const std::string& alias, bool locked);
// An item in the collection, made `created` seconds after the epoch; its object path.
std::string add_item(const std::string& collection, const std::string& label, const Attributes& attributes,
                     const std::string& secret, std::uint64_t created);
// The next n searches (of the service or of a collection) answer that no item matches.
void miss_searches(unsigned n);
// The next call that makes a collection or an item first gives `collection` the alias.
void alias_on_create(const std::string& alias, const std::string& collection);
// Whether that alias was given since it was asked for.
bool raced();

struct Item {
  std::string path;
  std::string collection;
  Attributes attributes;
  std::string secret;
  std::string label;
};
// The collection the Secret Service names by that alias ("/" for none), as it answers any
// program that asks.
std::string read_alias(const std::string& alias);

// Every item the stand-in holds, as it holds it.
std::vector<Item> items();
// The Secret Service calls it answered, in order ("Service.SearchItems /org/...").
std::vector<std::string> calls();

}  // namespace wexa_tests::standin
