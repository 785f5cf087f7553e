// The vault's keychain variant against a Secret Service whose answers the test decides: a
// stand-in (tests/support/secret_standin.py) owns org.freedesktop.secrets in a private D-Bus
// session, so that a keyring with no collection at all, searches that miss an item, and an
// alias that lands between a search and a write happen on purpose.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "core/build/build.hpp"
#include "platform/linux/secret/secret.hpp"
#include "tests/support/secret_standin.hpp"

namespace wexa_platform::secret {
namespace {

namespace standin = wexa_tests::standin;
namespace status = wexa_core::vault::status;

standin::Attributes attributes_of(const std::string& service) {
  return {{"service", service}, {"account", "state"}, {"xdg:schema", WEXA_BUNDLE_ID ".Password"}};
}

// A Secret Service with no collection yet: the first add makes the default one and the item
// in it; a read before finds nothing, a read after the item.
TEST(StandInSecretService, FirstAddOnAServiceWithoutAnyCollection) {
  standin::reset();
  auto ring = keyring();
  EXPECT_EQ(ring->copy("Wexa first", "state").status, status::not_found);
  EXPECT_EQ(ring->update("Wexa first", "state", "u"), status::not_found);
  EXPECT_TRUE(standin::items().empty());
  ASSERT_EQ(ring->add("Wexa first", "state", "first"), status::ok);
  auto items = standin::items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, "first");
  EXPECT_EQ(items[0].attributes, attributes_of("Wexa first"));
  EXPECT_EQ(standin::read_alias("default"), items[0].collection) << "the collection made is not the default one";
  EXPECT_EQ(ring->copy("Wexa first", "state").data, std::optional<std::string>("first"));
  // A second store's add finds the item there.
  EXPECT_EQ(keyring()->add("Wexa first", "state", "second"), status::duplicate);
  EXPECT_EQ(standin::items().size(), 1u);
}

// The item stored in a collection without the default alias, unseen by the searches, and the
// default alias landing on that collection just as the add of a new text makes its item: the
// add never replaces the stored item, and answers duplicate once the item shows.
TEST(StandInSecretService, AddWhileTheDefaultAliasLandsNeverReplaces) {
  const std::string service = "Wexa raced";
  for (unsigned misses : {2u, 3u}) {
    SCOPED_TRACE("searches missing the item: " + std::to_string(misses));
    standin::reset();
    const std::string collection = standin::add_collection("Old keyring", "", false);
    const std::string stored = standin::add_item(collection, service, attributes_of(service), "stored",
                                                 static_cast<std::uint64_t>(std::time(nullptr)) - 60);
    standin::miss_searches(misses);
    standin::alias_on_create("default", collection);
    auto ring = keyring();
    const std::int32_t added = ring->add(service, "state", "new");
    EXPECT_TRUE(standin::raced()) << "the add made nothing";
    bool found = false;
    for (const auto& item : standin::items()) {
      if (item.path != stored) {
        EXPECT_EQ(item.secret, "new");
        continue;
      }
      found = true;
      EXPECT_EQ(item.secret, "stored") << "the stored item was written over";
    }
    EXPECT_TRUE(found) << "the stored item is gone";
    // Seen at once after the add, the stored item makes it a duplicate and the new item
    // goes; seen only later, the new item stays beside it.
    if (misses == 2) {
      EXPECT_EQ(added, status::duplicate);
      EXPECT_EQ(standin::items().size(), 1u);
    } else {
      EXPECT_EQ(added, status::ok);
      EXPECT_EQ(standin::items().size(), 2u);
    }
  }
}

}  // namespace
}  // namespace wexa_platform::secret

int main(int argc, char** argv) {
  if (int status = wexa_tests::standin::session(argc, argv); status >= 0) return status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
