/*
 * Answers requests for the local origin from a table of Brotli-compressed assets. serve compares
 * the host, turns the path into a table key, passes the stored bytes to brotli_decode and picks
 * the type from that same key with content_type. Nothing decoded is kept between calls, so each
 * request decompresses its asset again. Failures travel back as text in the expected.
 */
#include "shell/app/local_scheme.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "text/ascii.h"

namespace shell::local {
namespace {

// Far above any asset we embed; stops a hostile or broken stream from eating memory.
constexpr std::size_t kMaxDecoded = 64u << 20;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::string url_for(std::string_view path) {
  // One leading slash goes, since the separator is appended below: "/a.js" and "a.js" give the
  // same URL. The path is not escaped here.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out;
  // The 4 covers "://" and the "/" after the host.
  out.reserve(kScheme.size() + kHost.size() + path.size() + 4);
  out.append(kScheme).append("://").append(kHost).append("/").append(path);
  return out;
}

std::expected<std::string, std::string> brotli_decode(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::unexpected(std::string("brotli: cannot create a decoder"));

  std::string out;
  // A first guess that saves regrowing: a 100-byte stream gets 656 bytes, then 1312 if those fill
  // up.
  out.resize(stream.size() * 4 + 256);
  std::size_t avail_in = stream.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t produced = 0;
  while (true) {
    std::size_t avail_out = out.size() - produced;
    // Taken anew each round, since the resize below may move the buffer; next_in and avail_in
    // carry on where the decoder stopped.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + produced);
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::unexpected(std::string("brotli: data after the stream"));
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        if (out.size() >= kMaxDecoded) {
          return std::unexpected(std::string("brotli: decoded size over the limit"));
        }
        out.resize(std::min(out.size() * 2, kMaxDecoded));
        break;
      // The whole stream was handed over at the start, so a wish for more input means that it was
      // cut short.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return std::unexpected(std::string("brotli: truncated stream"));
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::unexpected(
            std::string("brotli: ") +
            BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

std::string_view content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
  }};
  constexpr std::string_view kDefault = "application/octet-stream";
  // Only the last segment counts: "/v1.2/readme" has no extension, while "/app.min.JS" gives "js".
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return kDefault;
  const std::string ext = text::to_ascii_lowercase(name.substr(dot + 1));
  for (const auto& [known, type] : kTypes) {
    if (ext == known) return type;
  }
  return kDefault;
}

std::expected<Asset, std::string> serve(const AssetTable& assets, std::string_view host,
                                        std::string_view path) {
  auto not_found = [&] {
    return std::unexpected(std::string("not found: ") + std::string(kScheme) + "://" +
                           std::string(host) + std::string(path));
  };
  if (host != kHost) return not_found();
  // The root stands for /index.html; any other path goes to the look-up as it came, with no
  // percent-decoding.
  std::string key = path.empty() || path == "/" ? std::string("/index.html") : std::string(path);
  auto it = assets.find(key);
  if (it == assets.end()) return not_found();
  auto body = brotli_decode(it->second);
  if (!body) {
    return std::unexpected("cannot serve " + std::string(kScheme) + "://" + std::string(host) +
                           key + ": " + body.error());
  }
  // The type's view points at string literals, so it stays valid after key is gone.
  return Asset{std::move(*body), content_type(key)};
}

}  // namespace shell::local
