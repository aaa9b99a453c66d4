// The signature file comes from the page and the key line from the build: both parsers read
// any bytes without a crash, and agree with a plain reference reading of the format: lines cut
// at LF with their trailing CRs (and LFs) dropped, canonical padded standard base64 of exact
// sizes, and the algorithm bytes "Ed" / "ED".
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/update/signature.h"
#include "tests/support/fuzz_reference.h"

namespace {

using fuzz_reference::check;

// Groups of four; only the last may end in "=" or "==", and the bits those drop must be zero.
std::optional<std::vector<unsigned char>> base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (text.ends_with("==")) {
    pad = 2;
  } else if (text.ends_with("=")) {
    pad = 1;
  }
  std::vector<unsigned char> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text.substr(0, text.size() - pad)) {
    const int v = fuzz_reference::base64_value(static_cast<unsigned char>(c));
    if (v < 0) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<unsigned char>(bits >> count));
      bits &= (1u << count) - 1;
    }
  }
  if (bits != 0) return std::nullopt;
  return out;
}

template <std::size_t N>
std::optional<std::array<unsigned char, N>> exact(std::string_view text) {
  auto bytes = base64(text);
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<unsigned char, N> out;
  std::memcpy(out.data(), bytes->data(), N);
  return out;
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

std::optional<update::PublicKey> reference_key(std::string_view line) {
  auto raw = exact<2 + update::kKeyIdBytes + update::kEd25519PublicKeyBytes>(without_line_end(line));
  if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  update::PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), raw->data() + 2 + key.key_id.size(), key.key.size());
  return key;
}

std::optional<update::Signature> reference_signature(std::string_view text) {
  // The fourth line needs text after the third LF; whatever follows it is blank.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return std::nullopt;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start == text.size()) return std::nullopt;
  const std::size_t end = text.find('\n', start);
  lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  if (end != std::string_view::npos) {
    for (const char c : text.substr(end)) {
      if (c != '\r' && c != '\n') return std::nullopt;
    }
  }
  for (std::string_view& line : lines) line = without_line_end(line);

  auto raw = exact<2 + update::kKeyIdBytes + update::kEd25519SignatureBytes>(lines[1]);
  if (!raw || (*raw)[0] != 'E' || ((*raw)[1] != 'D' && (*raw)[1] != 'd')) return std::nullopt;
  constexpr std::string_view kPrefix = "trusted comment: ";
  if (!lines[2].starts_with(kPrefix)) return std::nullopt;
  auto global = exact<update::kEd25519SignatureBytes>(lines[3]);
  if (!global) return std::nullopt;
  update::Signature sig;
  sig.prehashed = (*raw)[1] == 'D';
  std::memcpy(sig.key_id.data(), raw->data() + 2, sig.key_id.size());
  std::memcpy(sig.file_signature.data(), raw->data() + 2 + sig.key_id.size(), sig.file_signature.size());
  sig.trusted_comment = std::string(lines[2].substr(kPrefix.size()));
  sig.global_signature = *global;
  return sig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // exact-size copy for ASan

  const auto key = update::parse_public_key(text);
  const auto expected_key = reference_key(text);
  check(key.has_value() == expected_key.has_value(), "whether the key line parses");
  if (key) check(key->key_id == expected_key->key_id && key->key == expected_key->key, "the key");

  const auto sig = update::parse_signature(text);
  const auto expected_sig = reference_signature(text);
  check(sig.has_value() == expected_sig.has_value(), "whether the signature parses");
  if (sig) {
    check(sig->prehashed == expected_sig->prehashed && sig->key_id == expected_sig->key_id &&
          sig->file_signature == expected_sig->file_signature &&
          sig->trusted_comment == expected_sig->trusted_comment &&
          sig->global_signature == expected_sig->global_signature,
          "the signature's parts");
  }
  return 0;
}
