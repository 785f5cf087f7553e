#include "platform/linux/secret/secret.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include <libsecret/secret.h>

#include "core/build/build.hpp"

namespace wexa_platform::secret {
namespace {

namespace status = wexa_core::vault::status;

const SecretSchema* schema() {
  static const SecretSchema s = {
      WEXA_BUNDLE_ID ".Password",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &s;
}

class SecretServiceKeyring final : public wexa_core::vault::Keyring {
 public:
  Copy copy(std::string_view service, std::string_view account) override {
    auto [value, code] = lookup(std::string(service), std::string(account));
    if (code != status::ok) return {code, std::nullopt};
    gsize size = 0;
    const gchar* bytes = secret_value_get(value, &size);
    Copy out{status::ok, std::string(bytes ? bytes : "", bytes ? size : 0)};
    secret_value_unref(value);
    return out;
  }

  std::int32_t add(std::string_view service, std::string_view account,
                   std::string_view data) override {
    std::string s(service), a(account);
    auto [value, code] = lookup(s, a);
    if (value) secret_value_unref(value);
    if (code == status::ok) return status::duplicate;
    if (code != status::not_found) return code;
    return store(s, a, data);
  }

  std::int32_t update(std::string_view service, std::string_view account,
                      std::string_view data) override {
    std::string s(service), a(account);
    auto [value, code] = lookup(s, a);
    if (value) secret_value_unref(value);
    if (code != status::ok) return code;
    return store(s, a, data);
  }

 private:
  struct Found {
    SecretValue* value;  // owned by the caller when not null
    std::int32_t code;
  };

  static Found lookup(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
        nullptr);
    if (error) {
      g_error_free(error);
      if (value) secret_value_unref(value);
      return {nullptr, status::not_available};
    }
    if (!value) return {nullptr, status::not_found};
    return {value, status::ok};
  }

  // Creates the item or replaces its secret (the Secret Service keeps one item per set of
  // attributes when asked to replace).
  static std::int32_t store(const std::string& service, const std::string& account,
                            std::string_view data) {
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()),
                                          "text/plain");
    GError* error = nullptr;
    gboolean ok = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, service.c_str(), value, nullptr, &error,
        "service", service.c_str(), "account", account.c_str(), nullptr);
    secret_value_unref(value);
    if (error) g_error_free(error);
    return ok ? status::ok : status::not_available;
  }
};

}  // namespace

std::shared_ptr<wexa_core::vault::Keyring> keyring() {
  return std::make_shared<SecretServiceKeyring>();
}

}  // namespace wexa_platform::secret
