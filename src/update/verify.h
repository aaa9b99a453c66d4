#pragma once
// Checking a staged installer against the update signing key: detached signatures in the
// minisign format, verified with libsodium.

#include <cstdint>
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
inline constexpr std::string_view kNoSigningTime = "update signature has no timestamp";
inline constexpr std::string_view kUpdateTooOld = "update is older than this version";

// What an installer must be signed with. `pubkey_line`: the base64 line of a public key file
// ("Ed", key id, Ed25519 key); empty means no key is configured and nothing verifies.
// `not_before`: the earliest signing time accepted, in Unix seconds. An installer we signed
// before this build was made is an older release, which a hostile server could serve to bring
// back flaws fixed since; the program passes its build time (config::kBuildTime).
struct SigningKey {
  std::string_view pubkey_line;
  std::int64_t not_before;
};

// `signature`: the whole text of the signature file. Both the signature over the file
// (prehashed "ED" or legacy "Ed") and the global signature over it and the trusted comment must
// verify, and the trusted comment must begin with a signing time no earlier than
// `key.not_before`, as "timestamp:<Unix seconds>" (what minisign writes unless told otherwise).
//
// verify_fd reads the file open at `fd`, through the descriptor, whatever names it now.
std::expected<void, std::string> verify_fd(int fd, const std::optional<std::string>& signature,
                                           const SigningKey& key);

// The same for the file at `path`, opened once.
std::expected<void, std::string> verify_file(const std::string& path, const std::optional<std::string>& signature,
                                             const SigningKey& key);

}  // namespace update
