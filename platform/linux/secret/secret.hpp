// The device vault's keychain on Linux: generic-password items kept by the user's Secret
// Service (GNOME Keyring, KWallet, KeePassXC ...) through libsecret.
//
// An item is found by its attributes "service" and "account" (nothing secret in them); the
// stored text is the secret; its label is the service text. Nothing here asks to unlock a
// collection, and every operation ends within a few seconds (a cancellable cuts off a hung
// service or a prompt). Outcomes map onto the vault's statuses: an item absent from a
// reachable keyring whose default collection is open is not_found; the item (or, with no
// item to be seen, the default collection) locked is locked; an existing item on add is
// duplicate; every other failure of the Secret Service (none on the bus, no answer in time)
// is not_available. watch() follows the service's signals that a collection or an item
// changed or that the service started anew.
//
// Should two items carry the attributes (one made while the keyring hid the other), a read
// gives the one whose secrets hold a session, and logs the others, which are left alone.
// Once the process has read or made an item, its writes go to that item alone (by its
// object path, or by the device identity its text held), never to another of the name, and
// an add never makes a second one: while the keyring does not show it, they answer as for
// an unavailable keyring. A new item is only ever made by a create that cannot replace.
#pragma once

#include <memory>

#include "core/vault/vault.hpp"

namespace wexa_platform::secret {

std::shared_ptr<wexa_core::vault::Keyring> keyring();

}  // namespace wexa_platform::secret
