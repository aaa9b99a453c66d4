#pragma once
// Checking a staged installer against the update signing key: detached signatures in the
// minisign format, verified with libsodium.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace update {

inline constexpr std::string_view kNoSigningKey = "no update signing key configured";
inline constexpr std::string_view kBadSigningKey = "bad update signing key";
inline constexpr std::string_view kMissingSignature = "missing update signature";
inline constexpr std::string_view kBadSignature = "bad update signature";
inline constexpr std::string_view kSignatureDoesNotVerify = "update signature does not verify";

// Verifies the file open at `fd` (read through the descriptor, whatever names it now).
// `pubkey_line`: the base64 line of a public key file ("Ed", key id, Ed25519 key); empty means
// no key is configured and nothing verifies. `signature`: the whole text of the signature file.
// Both the signature over the file (prehashed "ED" or legacy "Ed") and the global signature
// over it and the trusted comment must verify.
std::expected<void, std::string> verify_fd(int fd, const std::optional<std::string>& signature,
                                           std::string_view pubkey_line);

// The same for the file at `path`, opened once.
std::expected<void, std::string> verify_file(const std::string& path, const std::optional<std::string>& signature,
                                             std::string_view pubkey_line);

}  // namespace update
