// The one-pass decoder against a plain reference: strip white space, cut at the first '=',
// reject strays, then decode in groups of four.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/base64.h"
#include "tests/support/fuzz_reference.h"

namespace {

std::optional<std::vector<std::uint8_t>> reference(std::string_view text) {
  std::vector<int> values;
  for (unsigned char c : text) {
    if (c == '=') break;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    int v = fuzz_reference::base64_value(c);
    if (v < 0) return std::nullopt;
    values.push_back(v);
  }
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  for (; i + 4 <= values.size(); i += 4) {
    const unsigned group = (values[i] << 18) | (values[i + 1] << 12) | (values[i + 2] << 6) | values[i + 3];
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group));
  }
  const std::size_t rest = values.size() - i;
  if (rest >= 2) out.push_back(static_cast<std::uint8_t>((values[i] << 2) | (values[i + 1] >> 4)));
  if (rest >= 3) out.push_back(static_cast<std::uint8_t>(((values[i + 1] & 15) << 4) | (values[i + 2] >> 2)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // exact-size copy for ASan
  auto got = text::decode_base64_lenient(text);
  auto expected = reference(text);
  if (got.has_value() != expected.has_value()) std::abort();
  if (!got) {
    if (got.error() != "bad base64") std::abort();
    return 0;
  }
  if (*got != *expected) std::abort();
  if (got->capacity() < text.size() / 4 * 3 + 3) std::abort();
  return 0;
}
