#pragma once
// The two texts a signature check reads: the public key line built into the program and the
// signature file a page hands over, parsed into their parts. Nothing here verifies anything.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace update {

inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> key_id;
  std::array<unsigned char, kEd25519PublicKeyBytes> key;
};

struct Signature {
  bool prehashed;  // "ED": over the BLAKE2b-512 of the file; "Ed": over the file itself
  std::array<unsigned char, kKeyIdBytes> key_id;
  std::array<unsigned char, kEd25519SignatureBytes> file_signature;
  std::string trusted_comment;
  std::array<unsigned char, kEd25519SignatureBytes> global_signature;
};

// The base64 of "Ed", the key id and the Ed25519 key; line ends after it are ignored.
std::optional<PublicKey> parse_public_key(std::string_view line);

// Four lines: untrusted comment, signature, "trusted comment: " text, global signature; only
// blank lines may follow.
std::optional<Signature> parse_signature(std::string_view text);

}  // namespace update
