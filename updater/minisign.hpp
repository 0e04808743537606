#pragma once
// Verification of minisign signatures: the prehashed form ("ED", BLAKE2b-512 of the
// data) and the legacy form ("Ed", the data itself), the key id check, and the global
// signature over the trusted comment.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

inline constexpr const char* kSignatureFailed = "The signature verification failed";
inline constexpr const char* kSignatureOtherKey = "The signature was created with a different key than the one provided";

// Decodes standard base64 (with or without padding); the error text when it is not.
std::optional<std::string> decode_base64(std::string_view text, std::string* error);

// Hands the signed bytes, in order, to `piece`; the error text when they cannot all be
// read.
using SignedBytes = std::function<std::optional<std::string>(const std::function<void(std::string_view)>& piece)>;

// `pubkey_b64` is the base64 of a minisign public-key file (comment line and key line);
// `signature_b64` the base64 of a minisign signature file. None when the data verifies,
// else the error text. `trusted_comment`, when given, receives the signed comment of a
// signature that holds.
std::optional<std::string> verify_minisign(const SignedBytes& data, std::string_view signature_b64,
                                           std::string_view pubkey_b64, std::string* trusted_comment = nullptr);
std::optional<std::string> verify_minisign(std::string_view data, std::string_view signature_b64,
                                           std::string_view pubkey_b64, std::string* trusted_comment = nullptr);

// The versions of `product` a trusted comment names. minisign writes
// "timestamp:<n>\tfile:<name>" (and "\thashed") unless the signer gives a comment of
// their own; a release names itself as the product's name, then its version: "kestrow
// 0.2.0", "Kestrow v0.2.0-rc.1 build 7". Words are split at spaces and tabs; the name is
// matched without regard to ASCII case, and the word after it must be a whole semantic
// version, optionally led by "v" (given back without it).
std::vector<std::string> versions_named(std::string_view trusted_comment, std::string_view product);

}  // namespace kestrow
