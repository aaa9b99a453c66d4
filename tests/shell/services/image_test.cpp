#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "shell/services/internal.h"
#include "tests/shell/services/fixture.h"

namespace {

using nlohmann::json;
using services_test::FakeHost;
using services_test::run;

// A 2 x 1 PNG: opaque red, then half-transparent blue.
shell::Bytes small_png() {
  const guint8 pixels[8] = {255, 0, 0, 255, 0, 0, 255, 128};
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 2, 1, 8, nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr));
  g_object_unref(pixbuf);
  shell::Bytes out(buffer, buffer + size);
  g_free(buffer);
  return out;
}

const json kPixels = json::array({255, 0, 0, 255, 0, 0, 255, 128});

// The documented limits: 4 Mi pixels (2048 x 2048) per image, 32 MiB per encoded image.
constexpr long kMaxEncodedBytes = 32L << 20;

std::string too_many_pixels(int width, int height) {
  return "image of " + std::to_string(width) + "x" + std::to_string(height) +
         " pixels is larger than the 4194304 pixels allowed";
}

// A black RGB image of the given size, encoded by GdkPixbuf's saver for `format`.
shell::Bytes encoded(const char* format, int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  EXPECT_NE(pixbuf, nullptr) << width << "x" << height;
  if (pixbuf == nullptr) return {};
  gdk_pixbuf_fill(pixbuf, 0);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, &error, nullptr);
  EXPECT_TRUE(saved) << format << ": " << (error ? error->message : "");
  if (error) g_error_free(error);
  g_object_unref(pixbuf);
  shell::Bytes out(buffer, buffer + size);
  g_free(buffer);
  return out;
}

bool have_loader(const char* name) {
  GSList* formats = gdk_pixbuf_get_formats();
  bool found = false;
  for (GSList* f = formats; f; f = f->next) {
    gchar* format_name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(f->data));
    found = found || std::strcmp(format_name, name) == 0;
    g_free(format_name);
  }
  g_slist_free(formats);
  return found;
}

// A temporary directory, removed with what the test left in it.
class TempDir {
 public:
  TempDir() : path_(g_dir_make_tmp("talvo-image-XXXXXX", nullptr)) {}
  ~TempDir() {
    if (GDir* dir = g_dir_open(path_, 0, nullptr)) {
      while (const gchar* name = g_dir_read_name(dir)) g_remove((std::string(path_) + "/" + name).c_str());
      g_dir_close(dir);
    }
    g_rmdir(path_);
    g_free(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return std::string(path_) + "/" + name; }

 private:
  gchar* path_;
};

class ImageServiceTest : public testing::Test {
 protected:
  std::shared_ptr<FakeHost> app = std::make_shared<FakeHost>();

  services_test::Outcome call(const std::string& name, shell::Payload payload) {
    auto out = run(app, name, std::move(payload));
    EXPECT_EQ(out.replies, 1) << name;
    return out;
  }
};

TEST_F(ImageServiceTest, NewImageReadsBackAndCloses) {
  auto created = call("image.new", json{{"rgba", kPixels}, {"width", 2}, {"height", 1}});
  ASSERT_TRUE(created.ok) << created.failure();
  const json rid = created.value;
  EXPECT_EQ(call("image.size", json{{"rid", rid}}).value, (json{{"width", 2}, {"height", 1}}));
  EXPECT_EQ(call("image.rgba", json{{"rid", rid}}).value, kPixels);

  EXPECT_TRUE(call("resources.close", json{{"rid", rid}}).ok);
  EXPECT_EQ(call("image.size", json{{"rid", rid}}).failure(),
            "no image with resource id " + rid.dump());
  EXPECT_EQ(call("resources.close", json{{"rid", rid}}).failure(), "no resource with id " + rid.dump());
  // Ids are not reused after a close.
  auto next = call("image.new", json{{"rgba", kPixels}, {"width", 1}, {"height", 2}});
  EXPECT_NE(next.value, rid);
}

TEST_F(ImageServiceTest, FromBytesDecodesJsonArrayOrRawBody) {
  const shell::Bytes png = small_png();
  auto from_body = call("image.from_bytes", png);
  ASSERT_TRUE(from_body.ok) << from_body.failure();
  auto from_array = call("image.from_bytes", json{{"bytes", json(png)}});
  ASSERT_TRUE(from_array.ok) << from_array.failure();
  for (const json& rid : {from_body.value, from_array.value}) {
    EXPECT_EQ(call("image.rgba", json{{"rid", rid}}).value, kPixels);
    EXPECT_EQ(call("image.size", json{{"rid", rid}}).value, (json{{"width", 2}, {"height", 1}}));
  }
}

TEST_F(ImageServiceTest, UndecodableBytesFail) {
  for (const shell::Bytes& bytes : {shell::Bytes{}, shell::Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}}) {
    auto out = call("image.from_bytes", bytes);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.failure().starts_with("could not decode the image")) << out.failure();
  }
  // A PNG cut short.
  shell::Bytes truncated = small_png();
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(call("image.from_bytes", truncated).ok);
}

TEST_F(ImageServiceTest, FromPathReadsTheFileOrReportsTheOsError) {
  gchar* dir = g_dir_make_tmp("talvo-image-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string file = std::string(dir) + "/pic.png";
  const shell::Bytes png = small_png();
  ASSERT_TRUE(g_file_set_contents(file.c_str(), reinterpret_cast<const char*>(png.data()),
                                  static_cast<gssize>(png.size()), nullptr));

  auto loaded = call("image.from_path", json{{"path", file}});
  ASSERT_TRUE(loaded.ok) << loaded.failure();
  EXPECT_EQ(call("image.rgba", json{{"rid", loaded.value}}).value, kPixels);

  EXPECT_EQ(call("image.from_path", json{{"path", std::string(dir) + "/missing.png"}}).failure(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(call("image.from_path", json{{"path", std::string(dir)}}).failure(),
            "Is a directory (os error 21)");

  g_remove(file.c_str());
  g_rmdir(dir);
  g_free(dir);
}

// Opens the write side of a FIFO after a while unless told to stop first: a reader stuck in
// open() is then let go (and reads an empty file) instead of holding the test forever.
class FifoRescue {
 public:
  explicit FifoRescue(std::string path)
      : thread_([this, path = std::move(path)] {
          std::unique_lock lock(mutex_);
          if (stop_cv_.wait_for(lock, std::chrono::seconds(5), [this] { return stopped_; })) return;
          // Without a reader this fails at once (ENXIO) instead of blocking.
          int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) close(fd);
        }) {}
  ~FifoRescue() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    stop_cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopped_ = false;
  std::thread thread_;
};

TEST_F(ImageServiceTest, FromPathRefusesWhatIsNotARegularFileBeforeReadingIt) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = dir / "socket";
  const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string link_to_device = dir / "device-link";
  ASSERT_EQ(symlink("/dev/null", link_to_device.c_str()), 0);

  const std::string prefix =
      "invalid args `path` for command `image.from_path`: expected a regular file, found ";
  struct Case {
    std::string path;
    std::string failure;
  } cases[] = {
      // A FIFO without a writer would hold a plain open() for ever.
      {fifo, prefix + "a FIFO"},
      {"/dev/null", prefix + "a character device"},
      {link_to_device, prefix + "a character device"},
      {socket_path, prefix + "a socket"},
  };
  for (const auto& c : cases) {
    FifoRescue rescue(fifo);
    EXPECT_EQ(call("image.from_path", json{{"path", c.path}}).failure(), c.failure) << c.path;
  }
  close(sock);
}

TEST_F(ImageServiceTest, EncodedImagesAreLimitedTo32MiB) {
  TempDir dir;
  // Sparse files: their size is what counts, and they cost no disk.
  const struct {
    const char* name;
    long size;
  } files[] = {{"at-limit", kMaxEncodedBytes}, {"over-limit", kMaxEncodedBytes + 1}};
  for (const auto& f : files) {
    const int fd = open((dir / f.name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, f.size), 0);
    close(fd);
  }
  // At the limit the bytes are read and handed to the decoder, which knows no such format.
  auto at_limit = call("image.from_path", json{{"path", dir / "at-limit"}});
  EXPECT_TRUE(at_limit.failure().starts_with("could not decode the image")) << at_limit.failure();
  EXPECT_EQ(call("image.from_path", json{{"path", dir / "over-limit"}}).failure(),
            "image file of 33554433 bytes is larger than the 33554432 bytes allowed");

  shell::Bytes over(static_cast<std::size_t>(kMaxEncodedBytes) + 1);
  EXPECT_EQ(call("image.from_bytes", over).failure(),
            "encoded image of 33554433 bytes is larger than the 33554432 bytes allowed");
}

TEST_F(ImageServiceTest, DecodedImagesAreLimitedTo4MiPixels) {
  struct Case {
    const char* format;
    int width, height;
    bool accepted;
  } cases[] = {
      {"png", 2048, 2048, true},
      {"png", 65536, 64, true},
      {"png", 2049, 2048, false},
      {"png", 65536, 65, false},
      // The reported reproduction: a few tens of kilobytes that decode to 64 MB of RGBA.
      {"png", 4000, 4000, false},
      {"jpeg", 2048, 2048, true},
      {"jpeg", 4000, 4000, false},
      {"bmp", 2049, 2048, false},
      {"tiff", 2049, 2048, false},
  };
  for (const auto& c : cases) {
    const std::string what =
        std::string(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height);
    auto out = call("image.from_bytes", encoded(c.format, c.width, c.height));
    if (!c.accepted) {
      EXPECT_EQ(out.failure(), too_many_pixels(c.width, c.height)) << what;
      continue;
    }
    ASSERT_TRUE(out.ok) << what << ": " << out.failure();
    EXPECT_EQ(call("image.size", json{{"rid", out.value}}).value,
              (json{{"width", c.width}, {"height", c.height}}))
        << what;
    EXPECT_TRUE(call("resources.close", json{{"rid", out.value}}).ok);
  }
}

TEST_F(ImageServiceTest, PixelLimitIsReadFromTheHeaderBeforeDecoding) {
  // Only the header survives; refusing it with the pixel limit, rather than as an undecodable
  // image, shows that the size was judged before the pixels were.
  for (const char* format : {"png", "jpeg"}) {
    shell::Bytes head = encoded(format, 4000, 4000);
    head.resize(std::min<std::size_t>(head.size(), 700));
    EXPECT_EQ(call("image.from_bytes", head).failure(), too_many_pixels(4000, 4000)) << format;
  }
  // A vector image of a hundred bytes that would render to 900 million pixels.
  if (!have_loader("svg")) GTEST_SKIP() << "no SVG loader installed";
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="30000" height="30000"/>)";
  EXPECT_EQ(call("image.from_bytes", shell::Bytes(svg.begin(), svg.end())).failure(),
            too_many_pixels(30000, 30000));
}

TEST_F(ImageServiceTest, NewImageIsLimitedTo4MiPixels) {
  const struct {
    int width, height;
  } over[] = {{2049, 2048}, {65536, 65536}};
  for (const auto& c : over) {
    // Far too few bytes for the size: the pixel limit is what answers.
    EXPECT_EQ(call("image.new", json{{"rgba", kPixels}, {"width", c.width}, {"height", c.height}}).failure(),
              too_many_pixels(c.width, c.height));
  }
}

TEST_F(ImageServiceTest, RgbaReadsBackEveryByteValue) {
  shell::Bytes rgba(64 * 4 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(255 - i % 256);
  auto created = call("image.new", json{{"rgba", json(rgba)}, {"width", 64}, {"height", 4}});
  ASSERT_TRUE(created.ok) << created.failure();
  auto read = call("image.rgba", json{{"rid", created.value}});
  ASSERT_TRUE(read.ok) << read.failure();
  EXPECT_EQ(read.value.get<shell::Bytes>(), rgba);
}

// A resource is its document's alone: another document of the same window (another frame, or the
// next page), or the same id in another window, finds no such resource and cannot close it.
TEST_F(ImageServiceTest, OnlyTheDocumentThatMadeAnImageReachesIt) {
  app->labels = {"main", "other"};
  auto created = run(app, "image.new", json{{"rgba", kPixels}, {"width", 2}, {"height", 1}}, "main", "doc-a");
  ASSERT_TRUE(created.ok) << created.failure();
  const json rid = created.value;
  const json args{{"rid", rid}};
  for (auto [window, document] : {std::pair{"main", "doc-b"}, {"main", ""}, {"other", "doc-a"}}) {
    SCOPED_TRACE(std::string(window) + " " + document);
    EXPECT_EQ(run(app, "image.size", args, window, document).failure(),
              "no image with resource id " + rid.dump());
    EXPECT_EQ(run(app, "image.rgba", args, window, document).failure(),
              "no image with resource id " + rid.dump());
    EXPECT_EQ(run(app, "resources.close", args, window, document).failure(),
              "no resource with id " + rid.dump());
  }
  EXPECT_EQ(run(app, "image.size", args, "main", "doc-a").value, (json{{"width", 2}, {"height", 1}}));
  EXPECT_TRUE(run(app, "resources.close", args, "main", "doc-a").ok);
}

struct SizedResource : shell::services::detail::Resource {
  explicit SizedResource(std::size_t n) : size(n) {}
  std::size_t bytes() const override { return size; }
  std::size_t size;
};

// A document that never closes what it makes is stopped at its limits with a text, and its
// window at the limit of all its documents; the end of the page frees every one of them.
TEST(ResourceTableTest, LimitsPerDocumentAndWindowAndTheEndOfThePage) {
  using shell::services::detail::ResourceOwner;
  using shell::services::detail::ResourceTable;
  const std::string per_document =
      "resource limit reached: a document may hold 1024 resources of 268435456 bytes in all; close "
      "some with resources.close";
  const std::string per_window =
      "resource limit reached: the documents of a window may hold 536870912 bytes of resources in "
      "all; close some with resources.close";
  ResourceTable table;
  const ResourceOwner a{"main", "a"}, b{"main", "b"}, c{"main", "c"}, other{"other", "a"};

  // By count.
  std::uint32_t first = 0;
  for (std::size_t i = 0; i < ResourceTable::kMaxPerDocument; ++i) {
    auto rid = table.add(a, std::make_shared<SizedResource>(1));
    ASSERT_TRUE(rid) << i << ": " << rid.error();
    if (i == 0) first = *rid;
  }
  auto refused = table.add(a, std::make_shared<SizedResource>(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), per_document);
  EXPECT_TRUE(table.add(b, std::make_shared<SizedResource>(1)));  // another document's own
  ASSERT_TRUE(table.remove(a, first));  // a close makes room
  EXPECT_TRUE(table.add(a, std::make_shared<SizedResource>(1)));

  // By bytes: a document up to its limit, the window up to its own.
  table.end_page("main");
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.get(a, first), nullptr);
  const std::size_t quarter = ResourceTable::kMaxBytesPerDocument / 4;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(table.add(a, std::make_shared<SizedResource>(quarter)));
  refused = table.add(a, std::make_shared<SizedResource>(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), per_document);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(table.add(b, std::make_shared<SizedResource>(quarter)));
  refused = table.add(c, std::make_shared<SizedResource>(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), per_window);
  auto elsewhere = table.add(other, std::make_shared<SizedResource>(quarter));  // another window's own
  ASSERT_TRUE(elsewhere);

  table.end_page("main");
  EXPECT_EQ(table.size(), 1u);
  EXPECT_NE(table.get(other, *elsewhere), nullptr);
  // Ids are never reused, after the end of a page neither.
  auto later = table.add(a, std::make_shared<SizedResource>(1));
  ASSERT_TRUE(later);
  EXPECT_GT(*later, *elsewhere);
}

// Resources live in the application, as everything a service works on does.
TEST(ResourceTableTest, NeedsAnApplication) {
  auto out = run(nullptr, "image.new", json{{"rgba", kPixels}, {"width", 2}, {"height", 1}});
  EXPECT_EQ(out.replies, 1);
  EXPECT_EQ(out.failure(), "no application runs this call");
}

}  // namespace
