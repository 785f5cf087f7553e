// minisign signatures (Ed25519): the public-key file, the signature file and their check.
//
// A public-key file has two lines: "untrusted comment: ..." and the base64 of "Ed", the
// 8-byte key id and the 32-byte key. A signature file has four: "untrusted comment: ...",
// the base64 of the algorithm ("Ed": the file itself is signed; "ED": its BLAKE2b-512 hash
// is), the key id and the 64-byte signature, then "trusted comment: <text>" and the base64
// of the global signature over the signature and the trusted comment's text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace wexa_app::updater::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file.
std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);
// The same file given as one base64 text (the form of the updater's settings).
std::expected<PublicKey, std::string> parse_public_key_base64(std::string_view base64);
// The text of a signature file.
std::expected<Signature, std::string> parse_signature(std::string_view file_text);

// Checks that the signature was made by this key over these bytes and that its trusted
// comment is the one that was signed. The error says which check failed.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data);

// Base64 (standard alphabet, with padding) of bytes and back; none for text that is not
// exactly that.
std::string base64(std::string_view bytes);
std::expected<std::string, std::string> unbase64(std::string_view text);

// The value of the "version:" field of a trusted comment (fields are separated by tabs or
// blanks); an error when there is none or more than one.
std::expected<std::string, std::string> signed_version(std::string_view trusted_comment);

}  // namespace wexa_app::updater::minisign
