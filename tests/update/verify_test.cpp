/*
 * Drives verify_file over files written into a private temp folder and signatures made on the spot
 * with minisign, and compares its answer with an expected text. The fixture turns success into
 * "ok" and failure into the error text, so a table of cases can state either outcome as one
 * string. One committed file and signature pair pins the stock format, while the other tests sign
 * fresh content in both forms, vary one thing at a time and check which error comes back.
 */
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signing.h"
#include "src/update/verify.h"
#include "test_support.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

class Verify : public TempDirTest {
 protected:
  // Writing truncates, so reusing a name in a loop replaces the earlier file. The file lives under
  // root_ and goes away with it in TearDown.
  fs::path make(std::string_view name, std::string_view bytes) {
    fs::path path = root_ / name;
    write_file(path, bytes);
    return path;
  }
  // The default minimum keeps the signing time out of tests that are about something else. The key
  // is only a view, so a temporary such as key + "\n" is fine: it outlives the call.
  std::string check(const fs::path& file, const std::optional<std::string>& sig, std::string_view key,
                    std::int64_t not_before = kLongAgo) {
    auto result = verify_file(file.string(), sig, SigningKey{key, not_before});
    return result ? "ok" : result.error();
  }
  // Earlier than any signature these tests make with the signing time minisign writes.
  static constexpr std::int64_t kLongAgo = 1700000000;
};

// A signature exactly as stock minisign wrote it, committed with the file it signs:
// "timestamp:1798713328<tab>file:stock.deb<tab>hashed".
TEST_F(Verify, StockSignatureCountsFromItsSigningTime) {
  const fs::path file = fs::path(TALVO_UPDATE_TEST_DATA) / "stock.deb";
  const std::string sig = read_file(file.string() + ".minisig");
  const std::string key = pubkey_line("test");
  // The same number as in the committed signature's trusted comment. The minimum is inclusive: an
  // equal value passes, and one second more makes the update too old.
  constexpr std::int64_t kSignedAt = 1798713328;
  EXPECT_EQ(check(file, sig, key, 0), "ok");
  EXPECT_EQ(check(file, sig, key, kSignedAt), "ok");
  EXPECT_EQ(check(file, sig, key, kSignedAt + 1), "update is older than this version");
}

TEST_F(Verify, TrustedCommentMustBeginWithASigningTimeNotBeforeTheMinimum) {
  const std::string key = pubkey_line("test");
  const fs::path file = make("a.deb", "installer bytes\n");
  constexpr std::int64_t kMinimum = 1750000000;
  struct Case {
    const char* trusted;
    Form form;
    std::string expected;
  };
  // The two errors tell apart a time that was read from one that was not: "timestamp:0" is a
  // number and merely too old, while an empty value, a sign, a space or other trailing text gives
  // no time at all. Only a tab or the end may follow the digits. The twenty-digit value exceeds
  // what int64 holds and counts as no timestamp.
  const std::vector<Case> cases = {
      {"timestamp:1750000000\tfile:a.deb\thashed", Form::Prehashed, "ok"},
      {"timestamp:1750000001", Form::Prehashed, "ok"},
      {"timestamp:1750000000\tfile:a.deb", Form::Legacy, "ok"},
      {"timestamp:1749999999\tfile:a.deb\thashed", Form::Prehashed, "update is older than this version"},
      {"timestamp:1600000000\tfile:a.deb", Form::Legacy, "update is older than this version"},
      {"timestamp:0", Form::Prehashed, "update is older than this version"},
      {"test build", Form::Prehashed, "update signature has no timestamp"},
      // Only the first field counts: a later one may be any text the signer chose.
      {"file:a.deb\ttimestamp:1800000000", Form::Prehashed, "update signature has no timestamp"},
      {"timestamp:", Form::Prehashed, "update signature has no timestamp"},
      {"timestamp:\tfile:a.deb", Form::Prehashed, "update signature has no timestamp"},
      {"timestamp: 1800000000", Form::Prehashed, "update signature has no timestamp"},
      {"timestamp:+1800000000", Form::Prehashed, "update signature has no timestamp"},
      {"timestamp:-1800000000", Form::Prehashed, "update signature has no timestamp"},
      {"timestamp:1800000000 file:a.deb", Form::Prehashed, "update signature has no timestamp"},
      {"timestamp:18e8", Form::Prehashed, "update signature has no timestamp"},
      {"timestamp:0x6b49d200", Form::Prehashed, "update signature has no timestamp"},
      {"Timestamp:1800000000", Form::Prehashed, "update signature has no timestamp"},
      {"timestamp:99999999999999999999", Form::Prehashed, "update signature has no timestamp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trusted);
    // Each trusted comment is really signed, so the signature itself holds and only the time can
    // decide the outcome.
    const std::string sig = sign(file, "test", c.form, c.trusted);
    ASSERT_FALSE(sig.empty()) << "minisign could not sign";
    EXPECT_EQ(check(file, sig, key, kMinimum), c.expected);
  }
}

TEST_F(Verify, RealSignaturesOfBothFormsVerify) {
  const std::string key = pubkey_line("test");
  std::string big((17 << 20) + 5, '\0');  // more than one mapped window
  // The i / 4096 term makes neighbouring 4096-byte blocks differ; i * 7 alone repeats every 256
  // bytes, which would make all blocks alike.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  for (const auto& content : {std::string("#!/bin/sh\necho hi\n"), big}) {
    const fs::path file = make("installer.deb", content);
    for (Form form : {Form::Prehashed, Form::Legacy}) {
      const std::string sig = sign(file, "test", form);
      ASSERT_FALSE(sig.empty()) << "minisign could not sign";
      EXPECT_EQ(check(file, sig, key), "ok");
      // The line form of the key may carry its line end.
      EXPECT_EQ(check(file, sig, key + "\n"), "ok");
      // A change in the very last byte counts too.
      std::string changed = content;
      // Flips the lowest bit and keeps the length, so only the content can give the change away.
      changed.back() ^= 1;
      EXPECT_EQ(check(make("changed.deb", changed), sig, key), "update signature does not verify");
    }
  }
}

TEST_F(Verify, EveryTamperingIsRefused) {
  const std::string key = pubkey_line("test");
  const std::string content = "installer bytes, version 2\n";
  const fs::path file = make("a.deb", content);
  const fs::path other_file = make("b.deb", "another installer\n");
  const std::string good = sign(file);
  const std::string legacy = sign(file, "test", Form::Legacy);
  const std::string by_other_key = sign(file, "other");
  const std::string of_other_file = sign(other_file);
  // An empty signature is itself answered with "bad update signature", so without this stop the
  // "other key" case could pass although nothing was signed.
  ASSERT_FALSE(good.empty() || legacy.empty() || by_other_key.empty() || of_other_file.empty());

  // Text edits of the signature file.
  auto lines = [](const std::string& text) {
    // Splits without the line ends, and a final line end adds no empty piece: "a\nb\n" gives "a"
    // and "b". Without a final line end, the last piece runs to the end of the text.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      out.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  };
  auto join = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += p + "\n";
    return out;
  };
  auto l = lines(good);
  // The edits below index up to l[3], so a different line count has to stop the test here.
  ASSERT_EQ(l.size(), 4u);
  auto comment_changed = l;
  // The prefix stays, so the line still parses. It also lacks a timestamp, yet the expected error
  // is the signature's: the signature has to be checked before the time is read.
  comment_changed[2] = "trusted comment: release 99";
  auto untrusted_changed = l;
  untrusted_changed[0] = "untrusted comment: anything at all";
  auto wrong_alg = l;
  // V is one above U in the base64 alphabet, which turns the second byte from 0x44 into 0x54 and
  // leaves the rest of the line as it was.
  wrong_alg[1][1] = 'V';  // "RU" → "RV": the algorithm bytes become "ET"
  auto global_of_legacy = l;
  // Both lines are well formed, but the global signature covers the signature and trusted comment
  // it was made with, here those of the legacy run.
  global_of_legacy[3] = lines(legacy)[3];
  auto no_prefix = l;
  no_prefix[2] = "comment: test build";

  struct Case {
    const char* what;
    fs::path file;
    // No value means there is no signature at all, which has its own error; an empty string is a
    // signature that cannot be parsed.
    std::optional<std::string> sig;
    std::string key;
    std::string expected;
  };
  // "bad update signature" is expected for text that does not parse and for a signature by a key
  // other than the configured one; "does not verify" is for a well-formed one whose signed data
  // differs. The altered files are written while this table is built: d.deb loses the last byte,
  // e.deb the first.
  const std::vector<Case> cases = {
      {"untrusted comment is not signed", file, join(untrusted_changed), key, "ok"},
      {"no final line end", file, good.substr(0, good.size() - 1), key, "ok"},
      {"no key configured", file, good, "", "no update signing key configured"},
      {"garbled key", file, good, "RWQ!!!", "bad update signing key"},
      {"missing signature", file, std::nullopt, key, "missing update signature"},
      {"empty signature", file, "", key, "bad update signature"},
      {"garbled signature", file, "untrusted comment: x\nnot base64\ntrusted comment: y\nzz\n", key,
       "bad update signature"},
      {"three lines", file, join({l[0], l[1], l[2]}), key, "bad update signature"},
      {"trailing text", file, good + "more\n", key, "bad update signature"},
      {"wrong algorithm", file, join(wrong_alg), key, "bad update signature"},
      {"no trusted comment prefix", file, join(no_prefix), key, "bad update signature"},
      {"other key", file, by_other_key, key, "bad update signature"},
      {"other key trusted", file, good, pubkey_line("other"), "bad update signature"},
      {"signature of another file", file, of_other_file, key, "update signature does not verify"},
      {"trusted comment changed", file, join(comment_changed), key, "update signature does not verify"},
      {"global signature of another", file, join(global_of_legacy), key, "update signature does not verify"},
      {"flipped byte", make("c.deb", "installer bytes, version 3\n"), good, key, "update signature does not verify"},
      {"truncated", make("d.deb", content.substr(0, content.size() - 1)), good, key,
       "update signature does not verify"},
      {"legacy over a truncated file", make("e.deb", content.substr(1)), legacy, key,
       "update signature does not verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(c.file, c.sig, c.key), c.expected);
  }

  // With CRLF line ends the trusted comment gains a carriage return that was never signed, so "ok"
  // requires it to be dropped before the check.
  std::string crlf;
  for (const auto& part : l) crlf += part + "\r\n";
  EXPECT_EQ(check(file, crlf, key), "ok");
}

}  // namespace
}  // namespace update
