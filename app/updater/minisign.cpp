/*
 * Reads minisign key and signature files and checks Ed25519 signatures with libsodium. The parsers
 * split a file into lines, decode the base64 to an exact length and copy the fields from fixed
 * offsets; verify then takes the parsed key and signature together with the data. Parsing proves
 * nothing about origin: a trusted comment means something only after verify has succeeded.
 * signed_version takes bare text and checks no signature, so it belongs after that step.
 */
#include "app/updater/minisign.hpp"

#include <cstring>
#include <vector>

#include <sodium.h>

namespace wexa_app::updater::minisign {

namespace {

// The blank at the end is part of both prefixes. The trusted comment's text starts right after it,
// and the global signature covers exactly that text.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The file's lines without their line ends ("\n" or "\r\n"); the last line may lack one.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A carriage return left on the trusted comment would count as part of the signed text and
    // make the global signature fail.
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool ready() {
  // The static runs sodium_init once, even with several threads. It returns 1 when the library was
  // already initialised, so any result from zero up is a success.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text, std::size_t want) {
  // Decoded bytes never outnumber the base64 characters, so the text's own size is enough room.
  std::vector<std::uint8_t> out(text.size());
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character that is not base64 and can still
  // report success. Comparing that pointer with the text's end refuses "QUJD!", which would
  // otherwise decode as "ABC".
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected("not base64");
  if (len != want) return std::unexpected("the wrong length");
  out.resize(len);
  return out;
}

}  // namespace

std::string base64(std::string_view bytes) {
  // The computed length counts a closing NUL: three bytes need 5 characters here, and 4 remain
  // after pop_back.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// The result may hold any bytes, NUL included, so its length comes from the decoder and not from a
// terminator. Text after the base64, even a line end, is an error, as in decode.
std::expected<std::string, std::string> unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected("not base64");
  out.resize(len);
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
  auto l = lines(file_text);
  while (!l.empty() && l.back().empty()) l.pop_back();
  if (l.size() != 2 || !l[0].starts_with(kUntrusted))
    return std::unexpected("the public key is not a minisign public-key file");
  // These 42 bytes are the algorithm at offset 0, the key id at 2 and the key at 10. decode
  // accepts no other length, so the copies below stay inside the buffer.
  auto raw = decode(l[1], 2 + 8 + 32);
  if (!raw) return std::unexpected("the public key's line has " + raw.error());
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected("the public key is not an Ed25519 key");
  PublicKey key;
  std::memcpy(key.id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<PublicKey, std::string> parse_public_key_base64(std::string_view text) {
  auto file = unbase64(text);
  if (!file) return std::unexpected("the public key setting is " + file.error());
  return parse_public_key(*file);
}

std::expected<Signature, std::string> parse_signature(std::string_view file_text) {
  auto l = lines(file_text);
  while (!l.empty() && l.back().empty()) l.pop_back();
  // Trailing empty lines were dropped above, so the count must be exact: an additional line of
  // text is refused, not ignored.
  if (l.size() != 4 || !l[0].starts_with(kUntrusted) || !l[2].starts_with(kTrusted))
    return std::unexpected("the signature is not a minisign signature file");
  auto raw = decode(l[1], 2 + 8 + 64);
  if (!raw) return std::unexpected("the signature's line has " + raw.error());
  Signature sig;
  // The second letter's case decides what verify checks: "Ed" means the data itself, "ED" its
  // hash.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
    sig.prehashed = false;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
    sig.prehashed = true;
  else
    return std::unexpected("the signature's algorithm is unknown");
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Copied without trimming, since verify needs the same bytes that were signed.
  sig.trusted_comment = l[2].substr(kTrusted.size());
  auto global = decode(l[3], 64);
  if (!global) return std::unexpected("the global signature has " + global.error());
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::span<const std::uint8_t> data) {
  if (!ready()) return std::unexpected("the signature library could not start");
  // Comparing ids only gives a clearer error when the keys differ. Equal ids prove nothing; the
  // signature checks below decide.
  if (sig.key_id != key.id) return std::unexpected("the signature was made with another key");
  int bad;
  if (sig.prehashed) {
    // BYTES_MAX is 64, which gives the BLAKE2b-512 hash the format calls for; the null key of
    // length 0 makes it unkeyed. The signature then covers these 64 bytes instead of the data.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    bad = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (bad != 0) return std::unexpected("the signature does not match the file");
  // The global signature covers the 64 signature bytes followed by the comment, so 84 bytes for a
  // comment of 20. This ties the comment to this one signature: a comment taken from another
  // signature file fails here, even when both were made with the same key.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return std::unexpected("the trusted comment was not signed with the file");
  return {};
}

// For "timestamp:1", "file:a" and "version:1.2.0" separated by tabs, the result is "1.2.0". The
// prefix must start a field, so "myversion:2" does not count. The value is returned as written and
// is not checked to be a version.
std::expected<std::string, std::string> signed_version(std::string_view comment) {
  std::string found;
  int count = 0;
  std::size_t at = 0;
  while (at < comment.size()) {
    std::size_t end = comment.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view field = comment.substr(at, end - at);
    if (field.starts_with("version:")) {
      ++count;
      found = field.substr(8);
    }
    // Steps over one separator; two in a row give an empty field, which matches nothing. After the
    // last field this passes the text's size and ends the loop.
    at = end + 1;
  }
  if (count == 0) return std::unexpected("the signature does not name a version");
  // Two version fields are refused, even equal ones, so the result never depends on which of them
  // is picked.
  if (count > 1) return std::unexpected("the signature names more than one version");
  return found;
}

}  // namespace wexa_app::updater::minisign
