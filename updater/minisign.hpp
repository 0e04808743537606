#pragma once
// Verification of minisign signatures: the prehashed form ("ED", BLAKE2b-512 of the
// data) and the legacy form ("Ed", the data itself), the key id check, and the global
// signature over the trusted comment.
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

inline constexpr const char* kSignatureFailed = "The signature verification failed";
inline constexpr const char* kSignatureOtherKey = "The signature was created with a different key than the one provided";

// Decodes standard base64 (with or without padding); the error text when it is not.
std::optional<std::string> decode_base64(std::string_view text, std::string* error);

// `pubkey_b64` is the base64 of a minisign public-key file (comment line and key line);
// `signature_b64` the base64 of a minisign signature file. None when `data` verifies,
// else the error text.
std::optional<std::string> verify_minisign(std::string_view data, std::string_view signature_b64,
                                           std::string_view pubkey_b64);

}  // namespace kestrow
