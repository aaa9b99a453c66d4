// Images as page-held resources: from RGBA pixels, from encoded bytes or a file (GdkPixbuf
// decodes), read back as RGBA and size.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/gobject.h"
#include "shell/os_error.h"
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

 private:
  std::uint32_t width_, height_;
  Bytes rgba_;
};

constexpr std::int64_t kMaxSide = 1 << 16;

void store(Invocation& inv, std::shared_ptr<Image> image) {
  auto table = resource_table(inv);
  if (failed(inv, table)) return;
  inv.resolve(json((*table)->add(std::move(image))));
}

// Decodes any format GdkPixbuf knows into RGBA.
std::expected<std::shared_ptr<Image>, std::string> decode(const std::uint8_t* data, std::size_t size) {
  auto loader = GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  GErrorOut error;
  // A failed write closes the loader itself; only a successful one still needs closing.
  bool ok = gdk_pixbuf_loader_write(loader.get(), data, size, error.out()) &&
            gdk_pixbuf_loader_close(loader.get(), error.out());
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (pixbuf == nullptr) {
    std::string text = "could not decode the image";
    if (error) text.append(": ").append(error.message());
    return std::unexpected(text);
  }
  // RGB without alpha, or a different layout, is made 8-bit RGBA first.
  auto rgba = GRef<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  loader.reset();  // its decoded copy is not needed while the RGBA one is read out
  if (!rgba) return std::unexpected(std::string("could not convert the image to RGBA"));

  const int width = gdk_pixbuf_get_width(rgba.get());
  const int height = gdk_pixbuf_get_height(rgba.get());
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

void new_image(Invocation& inv, const Caller&, Environment&) {
  Args args(inv);
  auto rgba = args.bytes("rgba");
  if (failed(inv, rgba)) return;
  auto width = args.integer("width", 1, kMaxSide);
  if (failed(inv, width)) return;
  auto height = args.integer("height", 1, kMaxSide);
  if (failed(inv, height)) return;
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
void from_bytes(Invocation& inv, const Caller&, Environment&) {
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

std::expected<Bytes, std::string> read_file(const std::string& file) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  Bytes out;
  struct stat info {};
  if (fstat(fd, &info) == 0 && info.st_size > 0) out.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      close(fd);
      return std::unexpected(os_error_text(saved));
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  close(fd);
  return out;
}

void from_path(Invocation& inv, const Caller&, Environment&) {
  Args args(inv);
  auto file = args.string("path");
  if (failed(inv, file)) return;
  if (!path::is_absolute(*file)) {
    inv.reject(args.failure("path", "expected an absolute path"));
    return;
  }
  auto bytes = read_file(*file);
  if (failed(inv, bytes)) return;
  auto image = decode(bytes->data(), bytes->size());
  if (failed(inv, image)) return;
  store(inv, std::move(*image));
}

std::expected<std::shared_ptr<Image>, std::string> image_arg(const Invocation& inv) {
  Args args(inv);
  auto rid = args.integer("rid", 0, UINT32_MAX);
  if (!rid) return std::unexpected(rid.error());
  auto table = resource_table(inv);
  if (!table) return std::unexpected(table.error());
  auto image = std::dynamic_pointer_cast<Image>((*table)->get(static_cast<std::uint32_t>(*rid)));
  if (!image) return std::unexpected("no image with resource id " + std::to_string(*rid));
  return image;
}

void rgba(Invocation& inv, const Caller&, Environment&) {
  auto image = image_arg(inv);
  if (failed(inv, image)) return;
  inv.resolve(json((*image)->rgba()));
}

void size(Invocation& inv, const Caller&, Environment&) {
  auto image = image_arg(inv);
  if (failed(inv, image)) return;
  inv.resolve(json{{"width", (*image)->width()}, {"height", (*image)->height()}});
}

void close_resource(Invocation& inv, const Caller&, Environment&) {
  auto rid = Args(inv).integer("rid", 0, UINT32_MAX);
  if (failed(inv, rid)) return;
  auto table = resource_table(inv);
  if (failed(inv, table)) return;
  if (!(*table)->remove(static_cast<std::uint32_t>(*rid))) {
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
