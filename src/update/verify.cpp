#include "src/update/verify.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "shell/support/fd.h"
#include "shell/support/os_error.h"
#include "src/update/signature.h"

namespace update {

using shell::Fd;

static_assert(kEd25519PublicKeyBytes == crypto_sign_PUBLICKEYBYTES && kEd25519SignatureBytes == crypto_sign_BYTES);

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

namespace sodium_1_0_18 {
// sodium_base642bin decodes every byte from 0x80 up as '/', so texts that are no base64
// would pass for the signature or key they resemble. Remove once the libsodium in use
// refuses them (the signature fuzz target tells).
bool only_base64_characters(std::string_view text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
         std::string_view::npos;
}
}  // namespace sodium_1_0_18

// Strict standard base64 of exactly `size` bytes.
bool decode_exact(std::string_view text, unsigned char* out, std::size_t size) {
  if (!sodium_1_0_18::only_base64_characters(text)) return false;
  std::vector<unsigned char> buffer(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != size) {
    return false;
  }
  std::memcpy(out, buffer.data(), size);
  return true;
}

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view line) {
  line = trim_line_end(line);
  std::array<unsigned char, 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES> raw{};
  if (!decode_exact(line, raw.data(), raw.size()) || raw[0] != 'E' || raw[1] != 'd') return std::nullopt;
  PublicKey key{};
  std::memcpy(key.key_id.data(), raw.data() + 2, kKeyIdBytes);
  std::memcpy(key.key.data(), raw.data() + 2 + kKeyIdBytes, key.key.size());
  return key;
}

// Four lines: untrusted comment, signature, "trusted comment: " text, global signature.
std::optional<Signature> parse_signature(std::string_view text) {
  std::array<std::string_view, 4> lines;
  for (auto& line : lines) {
    if (text.empty()) return std::nullopt;
    std::size_t end = text.find('\n');
    line = trim_line_end(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  // Only blank lines may follow.
  if (text.find_first_not_of("\r\n") != std::string_view::npos) return std::nullopt;

  Signature sig{};
  std::array<unsigned char, 2 + kKeyIdBytes + crypto_sign_BYTES> raw{};
  if (!decode_exact(lines[1], raw.data(), raw.size()) || raw[0] != 'E') return std::nullopt;
  if (raw[1] == 'D') {
    sig.prehashed = true;
  } else if (raw[1] == 'd') {
    sig.prehashed = false;
  } else {
    return std::nullopt;
  }
  std::memcpy(sig.key_id.data(), raw.data() + 2, kKeyIdBytes);
  std::memcpy(sig.file_signature.data(), raw.data() + 2 + kKeyIdBytes, crypto_sign_BYTES);
  if (!lines[2].starts_with(kTrustedPrefix)) return std::nullopt;
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  if (!decode_exact(lines[3], sig.global_signature.data(), sig.global_signature.size())) return std::nullopt;
  return sig;
}

namespace {

// The signing time that begins the trusted comment: "timestamp:" and decimal digits, up to a
// tab or the end. Only the first field counts; the signer may write anything after it.
std::optional<std::int64_t> signing_time(std::string_view comment) {
  constexpr std::string_view kField = "timestamp:";
  if (!comment.starts_with(kField)) return std::nullopt;
  std::string_view digits = comment.substr(kField.size());
  digits = digits.substr(0, digits.find('\t'));
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t seconds = 0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), seconds).ec != std::errc()) return std::nullopt;
  return seconds;
}

// BLAKE2b-512 of the file, hashed in pieces through a sliding mapping: no copy of the file in
// memory and a bounded resident size. Files that cannot be mapped are read instead.
std::expected<std::array<unsigned char, crypto_generichash_BYTES_MAX>, std::string> file_hash(int fd,
                                                                                              std::size_t size) {
  constexpr std::size_t kWindow = 16 << 20;
  constexpr std::size_t kPiece = 1 << 20;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::size_t done = 0;
  while (done < size) {
    const std::size_t length = std::min(kWindow, size - done);
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, static_cast<off_t>(done));
    if (mapped == MAP_FAILED) break;
    const auto* bytes = static_cast<const unsigned char*>(mapped);
    for (std::size_t at = 0; at < length; at += kPiece) {
      crypto_generichash_update(&state, bytes + at, std::min(kPiece, length - at));
    }
    ::munmap(mapped, length);
    done += length;
  }
  if (done < size) {
    if (::lseek(fd, static_cast<off_t>(done), SEEK_SET) < 0) return std::unexpected(shell::os_error_text(errno));
    std::vector<unsigned char> buffer(kPiece);
    for (;;) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(shell::os_error_text(errno));
      }
      if (n == 0) break;
      crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    }
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

// The file's own signature: over its hash for "ED"; over the whole file, mapped, for the legacy
// form, which Ed25519 can only check in one piece.
std::expected<bool, std::string> file_signature_verifies(int fd, const Signature& sig, const PublicKey& key) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(shell::os_error_text(errno));
  const auto size = static_cast<std::size_t>(st.st_size);
  if (sig.prehashed) {
    auto hash = file_hash(fd, size);
    if (!hash) return std::unexpected(std::move(hash.error()));
    return crypto_sign_verify_detached(sig.file_signature.data(), hash->data(), hash->size(), key.key.data()) == 0;
  }
  if (size == 0) {
    return crypto_sign_verify_detached(sig.file_signature.data(), nullptr, 0, key.key.data()) == 0;
  }
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return std::unexpected(shell::os_error_text(errno));
  bool ok = crypto_sign_verify_detached(sig.file_signature.data(), static_cast<const unsigned char*>(mapped), size,
                                        key.key.data()) == 0;
  ::munmap(mapped, size);
  return ok;
}

}  // namespace

std::expected<void, std::string> verify_fd(int fd, const std::optional<std::string>& signature,
                                           const SigningKey& signing_key) {
  if (signing_key.pubkey_line.empty()) return std::unexpected(std::string(kNoSigningKey));
  if (sodium_init() < 0) return std::unexpected(std::string(kSignatureDoesNotVerify));
  auto key = parse_public_key(signing_key.pubkey_line);
  if (!key) return std::unexpected(std::string(kBadSigningKey));
  if (!signature) return std::unexpected(std::string(kMissingSignature));
  auto sig = parse_signature(*signature);
  if (!sig || sig->key_id != key->key_id) return std::unexpected(std::string(kBadSignature));

  auto file_ok = file_signature_verifies(fd, *sig, *key);
  if (!file_ok) return std::unexpected(std::move(file_ok.error()));
  if (!*file_ok) return std::unexpected(std::string(kSignatureDoesNotVerify));

  // The trusted comment is bound to this very signature.
  std::vector<unsigned char> global(sig->file_signature.begin(), sig->file_signature.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(), key->key.data()) != 0) {
    return std::unexpected(std::string(kSignatureDoesNotVerify));
  }

  // Only now is the comment ours to believe. A genuine signature of an older release is still
  // an older release.
  const auto signed_at = signing_time(sig->trusted_comment);
  if (!signed_at) return std::unexpected(std::string(kNoSigningTime));
  if (*signed_at < signing_key.not_before) return std::unexpected(std::string(kUpdateTooOld));
  return {};
}

std::expected<void, std::string> verify_file(const std::string& path, const std::optional<std::string>& signature,
                                             const SigningKey& key) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(shell::os_error_text(errno));
  return verify_fd(fd.get(), signature, key);
}

}  // namespace update
