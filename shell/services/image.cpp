// Images as page-held resources: from RGBA pixels, from encoded bytes or a file (GdkPixbuf
// decodes), read back as RGBA and size. Each belongs to the document that made it (see
// ResourceTable), within that document's limits. What a page hands in is bounded before it costs memory
// or time on the GUI thread: an encoded image (file or bytes) of at most 32 MiB, only regular
// files, and at most 4 Mi pixels (16 MiB of RGBA) per image, judged from the image's header.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/support/fd.h"
#include "shell/support/gobject.h"
#include "shell/support/os_error.h"
#include "shell/services/internal.h"
#include "shell/services/path_ops.h"

namespace shell::services::detail {
namespace {

using nlohmann::json;

// Straight (not premultiplied) RGBA, rows from the top, no padding.
class Image : public Resource {
 public:
  Image(std::uint32_t width, std::uint32_t height, Bytes rgba)
      : width_(width), height_(height), rgba_(std::move(rgba)) {}
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const Bytes& rgba() const { return rgba_; }
  std::size_t bytes() const override { return rgba_.size(); }

 private:
  std::uint32_t width_, height_;
  Bytes rgba_;
};

constexpr std::int64_t kMaxSide = 1 << 16;
// 2048 x 2048 or the same count in another shape: far more than icons and pictures in a panel
// need, while its RGBA and the answer to image.rgba stay in the tens of megabytes.
constexpr std::uint64_t kMaxPixels = std::uint64_t{4} << 20;
// Room for any encoding of an image within the pixel limit, uncompressed ones included.
constexpr std::size_t kMaxEncodedBytes = std::size_t{32} << 20;
// The decoder is fed this much at a time, so that it stops soon after the header has been read.
constexpr std::size_t kFeedBytes = 16 << 10;

bool too_many_pixels(std::uint64_t width, std::uint64_t height) { return width * height > kMaxPixels; }

std::string too_many_pixels_text(std::uint64_t width, std::uint64_t height) {
  return "image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels is larger than the " +
         std::to_string(kMaxPixels) + " pixels allowed";
}

void store(Invocation& inv, std::shared_ptr<Image> image) {
  auto rid = resource_table(inv)->add(resource_owner(inv), std::move(image));
  if (failed(inv, rid)) return;
  inv.resolve(json(*rid));
}

// The size a loader announced, when it is over the pixel limit.
struct Announced {
  std::uint64_t width = 0, height = 0;
  bool too_large = false;
};

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  if (width <= 0 || height <= 0 || !too_many_pixels(width, height)) return;
  auto* announced = static_cast<Announced*>(data);
  announced->width = static_cast<std::uint64_t>(width);
  announced->height = static_cast<std::uint64_t>(height);
  announced->too_large = true;
  // A size of zero asks the loader to stop and allocate nothing.
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// Decodes any format GdkPixbuf knows into RGBA, within the limits above.
std::expected<std::shared_ptr<Image>, std::string> decode(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxEncodedBytes)
    return std::unexpected("encoded image of " + std::to_string(size) + " bytes is larger than the " +
                           std::to_string(kMaxEncodedBytes) + " bytes allowed");
  auto loader = GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  // The loaders announce the size from the header, before they allocate the pixels.
  Announced announced;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &announced);

  GErrorOut error;
  bool ok = true;
  for (std::size_t at = 0; ok && !announced.too_large && at < size; at += kFeedBytes)
    ok = gdk_pixbuf_loader_write(loader.get(), data + at, std::min(kFeedBytes, size - at), error.out());
  // A failed write closes the loader itself; only a successful one still needs closing. Some
  // loaders only announce the size while closing.
  if (ok) {
    GErrorOut refused_error;
    ok = gdk_pixbuf_loader_close(loader.get(), announced.too_large ? refused_error.out() : error.out());
  }
  if (announced.too_large) return std::unexpected(too_many_pixels_text(announced.width, announced.height));
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (pixbuf == nullptr) {
    std::string text = "could not decode the image";
    if (error) text.append(": ").append(error.message());
    return std::unexpected(text);
  }
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  // For a loader that never announced its size.
  if (too_many_pixels(width, height)) return std::unexpected(too_many_pixels_text(width, height));
  // RGB without alpha, or a different layout, is made 8-bit RGBA first.
  auto rgba = GRef<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  loader.reset();
  if (!rgba) return std::unexpected(std::string("could not convert the image to RGBA"));

  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
  const auto row = static_cast<std::size_t>(width) * 4;
  Bytes out(row * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    std::copy_n(pixels + static_cast<std::ptrdiff_t>(y) * stride, row,
                out.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(y)));
  return std::make_shared<Image>(static_cast<std::uint32_t>(width),
                                 static_cast<std::uint32_t>(height), std::move(out));
}

void new_image(Invocation& inv) {
  Args args(inv);
  auto rgba = args.bytes("rgba");
  if (failed(inv, rgba)) return;
  auto width = args.integer("width", 1, kMaxSide);
  if (failed(inv, width)) return;
  auto height = args.integer("height", 1, kMaxSide);
  if (failed(inv, height)) return;
  if (too_many_pixels(*width, *height)) {
    inv.reject(too_many_pixels_text(*width, *height));
    return;
  }
  const auto expected = static_cast<std::uint64_t>(*width) * static_cast<std::uint64_t>(*height) * 4;
  if (rgba->size() != expected) {
    inv.reject(args.failure("rgba", "expected " + std::to_string(expected) + " bytes for a " +
                                        std::to_string(*width) + "x" + std::to_string(*height) +
                                        " image, got " + std::to_string(rgba->size())));
    return;
  }
  store(inv, std::make_shared<Image>(static_cast<std::uint32_t>(*width),
                                     static_cast<std::uint32_t>(*height), std::move(*rgba)));
}

// The encoded bytes come as the raw byte body, or as {"bytes": [0..255, ...]}.
void from_bytes(Invocation& inv) {
  std::expected<std::shared_ptr<Image>, std::string> image;
  if (const Bytes* body = std::get_if<Bytes>(&inv.payload())) {
    image = decode(body->data(), body->size());
  } else {
    auto bytes = Args(inv).bytes("bytes");
    if (failed(inv, bytes)) return;
    image = decode(bytes->data(), bytes->size());
  }
  if (failed(inv, image)) return;
  store(inv, std::move(*image));
}

// What a file that is not a regular one is, for the failure text.
std::string_view file_kind(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    default: return "a special file";
  }
}

// The bytes of a regular file of at most kMaxEncodedBytes. Anything else is refused before it is
// read: a device can feed the GUI thread without end, and a FIFO holds a plain open() for ever.
std::expected<Bytes, std::string> read_image_file(const Args& args, const std::string& file) {
  auto check = [&](const struct stat& info) -> std::expected<void, std::string> {
    if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode))
      return std::unexpected(
          args.failure("path", "expected a regular file, found " + std::string(file_kind(info.st_mode))));
    if (static_cast<std::uint64_t>(info.st_size) > kMaxEncodedBytes)
      return std::unexpected("image file of " + std::to_string(info.st_size) + " bytes is larger than the " +
                             std::to_string(kMaxEncodedBytes) + " bytes allowed");
    return {};
  };
  // Judged by name first, so that a device is never opened; then again on what was opened, in
  // case the name was swapped in between. O_NONBLOCK lets open() return for a swapped-in FIFO.
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (auto fits = check(info); !fits) return std::unexpected(fits.error());
  Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::unexpected(os_error_text(errno));
  if (fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (auto fits = check(info); !fits) return std::unexpected(fits.error());

  // A file that grows while it is read is cut one byte past the limit, which decode refuses.
  Bytes out(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      if (out.size() > kMaxEncodedBytes) break;
      out.resize(std::min(kMaxEncodedBytes + 1, std::max<std::size_t>(out.size() * 2, 65536)));
    }
    const ssize_t n = read(fd.get(), out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  out.resize(filled);
  return out;
}

void from_path(Invocation& inv) {
  Args args(inv);
  auto file = args.string("path");
  if (failed(inv, file)) return;
  if (!path::is_absolute(*file)) {
    inv.reject(args.failure("path", "expected an absolute path"));
    return;
  }
  auto bytes = read_image_file(args, std::string(*file));
  if (failed(inv, bytes)) return;
  auto image = decode(bytes->data(), bytes->size());
  if (failed(inv, image)) return;
  store(inv, std::move(*image));
}

std::expected<std::shared_ptr<Image>, std::string> image_arg(const Invocation& inv) {
  Args args(inv);
  auto rid = args.integer("rid", 0, UINT32_MAX);
  if (!rid) return std::unexpected(rid.error());
  auto image = std::dynamic_pointer_cast<Image>(
      resource_table(inv)->get(resource_owner(inv), static_cast<std::uint32_t>(*rid)));
  if (!image) return std::unexpected("no image with resource id " + std::to_string(*rid));
  return image;
}

// The bytes as a JSON array of numbers, written as text at once: a JSON value per byte would
// cost sixteen times the pixels before the text was even made.
std::string byte_array_json(const Bytes& bytes) {
  std::string text(bytes.size() * 4 + 2, '\0');
  char* at = text.data();
  *at++ = '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) *at++ = ',';
    at = std::to_chars(at, text.data() + text.size(), bytes[i]).ptr;
  }
  *at++ = ']';
  text.resize(static_cast<std::size_t>(at - text.data()));
  return text;
}

void rgba(Invocation& inv) {
  auto image = image_arg(inv);
  if (failed(inv, image)) return;
  inv.resolve_json(byte_array_json((*image)->rgba()));
}

void size(Invocation& inv) {
  auto image = image_arg(inv);
  if (failed(inv, image)) return;
  inv.resolve(json{{"width", (*image)->width()}, {"height", (*image)->height()}});
}

void close_resource(Invocation& inv) {
  auto rid = Args(inv).integer("rid", 0, UINT32_MAX);
  if (failed(inv, rid)) return;
  if (!resource_table(inv)->remove(resource_owner(inv), static_cast<std::uint32_t>(*rid))) {
    inv.reject("no resource with id " + std::to_string(*rid));
    return;
  }
  inv.resolve(json(nullptr));
}

constexpr Command kImage[] = {
    {"new", new_image}, {"from_bytes", from_bytes}, {"from_path", from_path},
    {"rgba", rgba},     {"size", size},
};
constexpr Command kResources[] = {{"close", close_resource}};

}  // namespace

std::span<const Command> image_commands() { return kImage; }
std::span<const Command> resources_commands() { return kResources; }

}  // namespace shell::services::detail
