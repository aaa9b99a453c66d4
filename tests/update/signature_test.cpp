// The signature file a page hands over and the key line of the build, read into their parts.
#include <array>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "src/update/signature.h"

namespace update {
namespace {

// Made by minisign with the end-to-end tests' key (id 40 8D 85 29 89 95 11 D9).
constexpr std::string_view kSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RURAjYUpiZUR2TpYk0TA/UGWE+ohtb+ZMz5Rq22hR1ahEixVjKQyEf2p3ist1sLs6FDUzjTyumSnvWVnn3w04jGnFA7F3O8Cjg0=\n"
    "trusted comment: test build\n"
    "JN/CcuIgbbV6feb4lQe7J+GRkWoc759xU+zkUvHTIaE+ldsHE3rxYXm+pidtDvtoUpIJtBj3+/HQZw5QrG+rBw==\n";
constexpr std::string_view kKeyLine = "RWRUIGRGg0oJOfvHO7JqG5nCv2KFgB1/mXQDDj93HTvl1rWTizXw2cVk";

TEST(SignatureText, ReadsIntoItsParts) {
  const auto sig = parse_signature(kSignature);
  ASSERT_TRUE(sig);
  EXPECT_TRUE(sig->prehashed);
  EXPECT_EQ(sig->key_id, (std::array<unsigned char, kKeyIdBytes>{0x40, 0x8D, 0x85, 0x29, 0x89, 0x95, 0x11, 0xD9}));
  EXPECT_EQ(sig->trusted_comment, "test build");
  EXPECT_EQ(sig->file_signature.front(), 0x3A);
  EXPECT_EQ(sig->global_signature.back(), 0x07);

  const auto key = parse_public_key(std::string(kKeyLine) + "\r\n");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->key_id, (std::array<unsigned char, kKeyIdBytes>{0x54, 0x20, 0x64, 0x46, 0x83, 0x4A, 0x09, 0x39}));
}

// libsodium 1.0.18 decodes any byte from 0x80 up as '/', so a text carrying such bytes in
// place of '/' read as the very same signature or key.
TEST(SignatureText, BytesOutsideTheBase64AlphabetAreRefused) {
  for (const char stray : {'\x80', '\xAF', '\xC3', '\xFF'}) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(stray)));
    for (const std::string_view line : {std::string_view("TA/UGWE"), std::string_view("JN/Cc")}) {
      std::string text(kSignature);
      text[text.find(line) + 2] = stray;
      EXPECT_FALSE(parse_signature(text)) << line;
    }
    std::string key(kKeyLine);
    key[key.find('/')] = stray;
    EXPECT_FALSE(parse_public_key(key));
  }
}

}  // namespace
}  // namespace update
