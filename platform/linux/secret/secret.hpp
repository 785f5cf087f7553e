// The device vault's keychain on Linux: generic-password items kept by the user's Secret
// Service (GNOME Keyring, KWallet, KeePassXC ...) through libsecret.
//
// An item is found by its attributes "service" and "account" (nothing secret in them); the
// stored text is the secret; its label is the service text. Outcomes map onto the vault's
// statuses: no item is not_found, an existing item on add is duplicate, and every failure
// of the Secret Service (none on the bus, a locked collection, a refused prompt) is
// not_available.
#pragma once

#include <memory>

#include "core/vault/vault.hpp"

namespace wexa_platform::secret {

std::shared_ptr<wexa_core::vault::Keyring> keyring();

}  // namespace wexa_platform::secret
