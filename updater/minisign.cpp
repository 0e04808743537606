/*
 * Verifies minisign signatures with libsodium. The base64 key and signature texts are decoded, and
 * each decoded file is parsed into fixed-size parts. verify_minisign first checks that the key ids
 * match. It then verifies the Ed25519 signature over either the BLAKE2b-512 digest of the data
 * (prehashed "ED") or the whole data ("Ed"). Last, it verifies the global signature over the
 * signature bytes followed by the trusted comment. The data comes through a SignedBytes callback
 * so that it can be streamed, and versions_named reads product versions out of a trusted comment
 * that has been verified.
 */
#include "updater/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <vector>

#include "config/semver.hpp"

namespace kestrow {
namespace {

constexpr std::size_t kKeyIdBytes = 8;
// A decoded key line holds two algorithm bytes, the 8-byte key id and the 32-byte Ed25519 key: 2 +
// 8 + 32 = 42.
constexpr std::size_t kPublicKeyBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
// A decoded signature line holds two algorithm bytes, the key id and the 64-byte Ed25519
// signature: 2 + 8 + 64 = 74.
constexpr std::size_t kSignatureBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;           // 74
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
  // A function-local static, so sodium_init runs once even across threads, and every later call
  // reuses its result, a failure included.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool is_base64_symbol(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The text's lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // A trailing newline adds no empty last line, because the loop ends once the text is used up.
  // Inner blank lines stay: "a\r\n\nb" gives "a", "", "b".
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_sig{};
};

// The key line of a public-key file: the only line that is not a comment.
std::optional<PublicKey> parse_public_key(std::string_view file, std::string* error) {
  for (std::string_view line : split_lines(file)) {
    // The first line that is neither blank nor a comment decides the result. A base64 error is
    // passed on with its own text, and a wrong size or prefix falls through to the generic error.
    if (line.empty() || line.starts_with("untrusted comment:")) continue;
    std::string decode_error;
    auto raw = decode_base64(line, &decode_error);
    if (!raw) {
      *error = decode_error;
      return std::nullopt;
    }
    // Only "Ed" keys are accepted; the prehashed marker applies to signatures alone.
    if (raw->size() != kPublicKeyBytes || raw->compare(0, 2, "Ed") != 0) break;
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, kKeyIdBytes);
    std::memcpy(key.key.data(), raw->data() + 2 + kKeyIdBytes, key.key.size());
    return key;
  }
  *error = "The public key is not a minisign public key";
  return std::nullopt;
}

// A signature file: untrusted comment, signature line, trusted comment, global signature.
std::optional<Signature> parse_signature(std::string_view file, std::string* error) {
  const auto lines = split_lines(file);
  // The four lines are read at fixed positions, and any lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix)) {
    *error = "The signature is not a minisign signature";
    return std::nullopt;
  }
  std::string decode_error;
  auto raw = decode_base64(lines[1], &decode_error);
  // The global line is decoded only when the first line decoded, so decode_error holds the text of
  // the first failure.
  auto global = raw ? decode_base64(lines[3], &decode_error) : std::nullopt;
  if (!raw || !global) {
    *error = decode_error;
    return std::nullopt;
  }
  // The global signature is a bare 64-byte signature, with no algorithm or key id prefix.
  if (raw->size() != kSignatureBytes || global->size() != crypto_sign_BYTES) {
    *error = "The signature is not a minisign signature";
    return std::nullopt;
  }
  Signature sig;
  const std::string_view alg(raw->data(), 2);
  // "ED" marks the prehashed form and "Ed" the legacy one; any other pair is rejected.
  if (alg == "ED") {
    sig.prehashed = true;
  } else if (alg != "Ed") {
    *error = "The signature uses an unsupported algorithm";
    return std::nullopt;
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(sig.sig.data(), raw->data() + 2 + kKeyIdBytes, sig.sig.size());
  // The comment is kept without its prefix, and this is exactly the text the global signature
  // covers.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(sig.global_sig.data(), global->data(), sig.global_sig.size());
  return sig;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool ed25519_ok(const unsigned char* sig, const unsigned char* msg, std::size_t len, const PublicKey& key) {
  return crypto_sign_verify_detached(sig, msg, len, key.key.data()) == 0;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text, std::string* error) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') --end;
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!is_base64_symbol(c)) {
      *error = fmt::format("Invalid symbol {}, offset {}.", c, i);
      return std::nullopt;
    }
  }
  // A single leftover symbol cannot make a whole byte, and more than two '=' never occur. For
  // example, "QQ==" has end 2 and 2 pads and passes, while "Q" has end 1 and is rejected.
  if (end % 4 == 1 || text.size() - end > 2) {
    *error = "Invalid input length.";
    return std::nullopt;
  }
  if (!sodium_ready()) {
    *error = "libsodium could not be initialised";
    return std::nullopt;
  }
  // The buffer also has room for an unpadded tail: 6 symbols give 6/4*3 + 3 = 6 bytes of room for
  // 4 decoded bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t out_len = 0;
  // Input with '=' must be decoded with the padded variant, so libsodium also checks the padding;
  // input without '=' uses the no-padding variant.
  const int variant = text.size() == end ? sodium_base64_VARIANT_ORIGINAL_NO_PADDING : sodium_base64_VARIANT_ORIGINAL;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &out_len, nullptr, variant) != 0) {
    *error = "Invalid padding";
    return std::nullopt;
  }
  out.resize(out_len);
  return out;
}

std::optional<std::string> verify_minisign(const SignedBytes& data, std::string_view signature_b64,
                                           std::string_view pubkey_b64, std::string* trusted_comment) {
  if (!sodium_ready()) return "libsodium could not be initialised";
  std::string error;
  auto key_file = decode_base64(pubkey_b64, &error);
  if (!key_file) return error;
  auto key = parse_public_key(*key_file, &error);
  if (!key) return error;
  auto sig_file = decode_base64(signature_b64, &error);
  if (!sig_file) return error;
  auto sig = parse_signature(*sig_file, &error);
  if (!sig) return error;

  // A key id mismatch is reported as its own error before any Ed25519 work is done.
  if (sig->key_id != key->key_id) return std::string(kSignatureOtherKey);

  bool ok = false;
  if (sig->prehashed) {
    crypto_generichash_state state;
    // An unkeyed BLAKE2b with a 64-byte output. The prehashed form signs this digest, so the data
    // never needs to be held whole.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    auto read_error = data([&](std::string_view piece) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    });
    // A read error from the data source stops verification and is returned unchanged.
    if (read_error) return read_error;
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    ok = ed25519_ok(sig->sig.data(), digest.data(), digest.size(), *key);
  } else {
    // The legacy form signs the data itself, so it is gathered whole.
    std::string whole;
    auto read_error = data([&](std::string_view piece) { whole.append(piece); });
    if (read_error) return read_error;
    ok = ed25519_ok(sig->sig.data(), reinterpret_cast<const unsigned char*>(whole.data()), whole.size(), *key);
  }
  // The global signature is checked only after the data signature holds.
  if (!ok) return std::string(kSignatureFailed);

  // The trusted comment is signed together with the signature itself.
  std::string global_msg(reinterpret_cast<const char*>(sig->sig.data()), sig->sig.size());
  // The message is the 64 signature bytes followed directly by the comment text, with no
  // separator.
  global_msg += sig->trusted_comment;
  if (!ed25519_ok(sig->global_sig.data(), reinterpret_cast<const unsigned char*>(global_msg.data()),
                  global_msg.size(), *key)) {
    return std::string(kSignatureFailed);
  }
  // The comment is handed out only once both signatures hold.
  if (trusted_comment) *trusted_comment = sig->trusted_comment;
  return std::nullopt;
}

std::optional<std::string> verify_minisign(std::string_view data, std::string_view signature_b64,
                                           std::string_view pubkey_b64, std::string* trusted_comment) {
  // Passes the whole view as one piece and never reports a read error.
  const SignedBytes whole = [data](const std::function<void(std::string_view)>& piece) {
    piece(data);
    return std::optional<std::string>();
  };
  return verify_minisign(whole, signature_b64, pubkey_b64, trusted_comment);
}

std::vector<std::string> versions_named(std::string_view trusted_comment, std::string_view product) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < trusted_comment.size();) {
    // find_first_of gives npos at the last word, and the clamp turns that into the text's end.
    // Runs of separators give empty ranges, and these are skipped.
    const std::size_t end = std::min(trusted_comment.find_first_of(" \t", at), trusted_comment.size());
    if (end > at) words.push_back(trusted_comment.substr(at, end - at));
    at = end + 1;
  }
  std::vector<std::string> versions;
  // Every occurrence of the product name is checked against the word after it. "Kestrow
  // v0.2.0-rc.1 build 7" yields "0.2.0-rc.1" when parse_semver accepts it.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (!ascii_iequal(words[i], product)) continue;
    std::string_view word = words[i + 1];
    // Only one leading 'v' is dropped.
    if (word.starts_with('v')) word.remove_prefix(1);
    if (parse_semver(word)) versions.emplace_back(word);
  }
  return versions;
}

}  // namespace kestrow
