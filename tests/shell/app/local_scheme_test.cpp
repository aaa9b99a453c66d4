#include "shell/app/local_scheme.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace {

std::string compress(std::string_view text, int window = 22) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  // Goes in as the room in the buffer and comes out as the length of the stream, to which the
  // string is then cut.
  std::size_t size = out.size();
  const bool ok = BrotliEncoderCompress(
      BROTLI_MAX_QUALITY, window, BROTLI_MODE_TEXT, text.size(),
      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
      reinterpret_cast<std::uint8_t*>(out.data()));
  // An ASSERT needs a function that returns void, so a failure is only recorded here.
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// Text that compresses far below its size, so the decoder's buffer has to grow many times.
std::string big_text() {
  std::string text;
  // The numbers repeat every 97 lines, which is what compresses so well; the whole text is about
  // 1.58 million bytes.
  for (int i = 0; i < 200000; ++i) text += "line " + std::to_string(i % 97) + "\n";
  return text;
}

TEST(BrotliDecode, RoundTrips) {
  // The empty text still compresses to a stream of at least one byte, so it decodes, while an
  // empty stream is an error in the next test.
  for (const std::string& text : {std::string(), std::string("<!doctype html>\n"), big_text()}) {
    auto decoded = shell::local::brotli_decode(compress(text));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, text);
  }
}

TEST(BrotliDecode, DamagedStreamsFailWithAText) {
  const std::string good = compress(big_text());
  struct Case {
    const char* name;
    std::string stream;
  };
  std::string flipped = good;
  // XOR with a mask that is not zero always changes the byte, whatever it was.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
  const Case cases[] = {
      {"empty input", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"last byte missing", good.substr(0, good.size() - 1)},
      {"trailing bytes", good + "xyz"},
      {"flipped byte", flipped},
      {"not brotli at all", "<!doctype html>\n<html></html>\n"},
  };
  for (const auto& c : cases) {
    auto decoded = shell::local::brotli_decode(c.stream);
    // A flipped byte may by chance still decode; then it must not decode to the original.
    if (decoded.has_value()) {
      EXPECT_NE(*decoded, big_text()) << c.name;
    } else {
      EXPECT_TRUE(decoded.error().starts_with("brotli: ")) << c.name << ": " << decoded.error();
    }
  }
  // The loop above also accepts a stream that decodes to some other text. These three must fail
  // outright, so they are checked again without that way out.
  EXPECT_FALSE(shell::local::brotli_decode("").has_value());
  EXPECT_FALSE(shell::local::brotli_decode(good.substr(0, good.size() - 1)).has_value());
  EXPECT_FALSE(shell::local::brotli_decode(good + "xyz").has_value());
}

TEST(ContentType, FromTheExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/app.js", "text/javascript"},
      {"/a/b/style.css", "text/css"},
      {"/data.json", "application/json"},
      {"/logo.svg", "image/svg+xml"},
      {"/logo.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/notes.txt", "text/plain"},
      {"/module.wasm", "application/wasm"},
      {"/INDEX.HTML", "text/html"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/README", "application/octet-stream"},
      {"/dir.html/file", "application/octet-stream"},  // a dot in a folder is no extension
      {"/trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  // Only the part after the last dot counts: "/archive.tar.gz" is looked up by "gz", which has no
  // type of its own here, and gets the general one. Case does not matter, unlike in the paths that
  // serve looks up.
  for (const auto& [path, type] : cases) {
    EXPECT_EQ(shell::local::content_type(path), type) << path;
  }
}

TEST(Serve, AnswersOnlyLocalhostPathsTheTableHolds) {
  const std::string page = "<!doctype html>\n<html><body></body></html>\n";
  const std::string page_stream = compress(page);
  const std::string script_stream = compress("void 0;\n");
  // Two bytes short, so the table holds the path but its stream ends too soon.
  const std::string corrupt = page_stream.substr(0, page_stream.size() - 2);
  shell::AssetTable table{
      {"/index.html", page_stream}, {"/app.js", script_stream}, {"/broken.html", corrupt}};

  auto index = shell::local::serve(table, "localhost", "/index.html");
  ASSERT_TRUE(index.has_value()) << index.error();
  EXPECT_EQ(index->body, page);
  EXPECT_EQ(index->content_type, "text/html");

  // "/" stands for the index page, though the table has no such key.
  auto root = shell::local::serve(table, "localhost", "/");
  ASSERT_TRUE(root.has_value()) << root.error();
  EXPECT_EQ(root->body, page);

  auto script = shell::local::serve(table, "localhost", "/app.js");
  ASSERT_TRUE(script.has_value()) << script.error();
  EXPECT_EQ(script->content_type, "text/javascript");

  // Host and path must match exactly: no slash is added, case is not folded, and "localhost." with
  // its final dot is another host.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"localhost", "/missing.html"},
      {"localhost", "index.html"},  // keys are from the root, with their '/'
      {"localhost", "/INDEX.html"},
      {"example.com", "/index.html"},
      {"", "/index.html"},
      {"localhost.", "/index.html"},
  };
  for (const auto& [host, path] : refused) {
    auto answer = shell::local::serve(table, host, path);
    ASSERT_FALSE(answer.has_value()) << host << path;
    // A wrong host gets the same kind of answer as a missing path.
    EXPECT_TRUE(answer.error().starts_with("not found: talvo://")) << answer.error();
  }

  auto broken = shell::local::serve(table, "localhost", "/broken.html");
  ASSERT_FALSE(broken.has_value());
  // The path was found, so the text says "cannot serve" and carries the decoder's own reason.
  EXPECT_EQ(broken.error(), "cannot serve talvo://localhost/broken.html: brotli: truncated stream");
}

// A slash is added only where it is missing, so both spellings of index.html give one URL, whose
// path has the form of the table's keys.
TEST(UrlFor, PathsFromTheRoot) {
  EXPECT_EQ(shell::local::url_for("index.html"), "talvo://localhost/index.html");
  EXPECT_EQ(shell::local::url_for("/index.html"), "talvo://localhost/index.html");
  EXPECT_EQ(shell::local::url_for("a/b.js"), "talvo://localhost/a/b.js");
}

}  // namespace
