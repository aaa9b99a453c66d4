#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <string>

#include "tests/shell/services/fixture.h"

namespace {

using nlohmann::json;
using services_test::FakeEnv;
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

class ImageServiceTest : public testing::Test {
 protected:
  FakeEnv env;
  shell::AppHandle app{std::make_shared<FakeHost>()};

  services_test::Outcome call(const std::string& name, shell::Payload payload) {
    auto out = run(env, app, name, std::move(payload));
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

TEST(ResourceTableTest, NeedsAnApplication) {
  FakeEnv env;
  auto out = run(env, shell::AppHandle(), "image.new",
                 json{{"rgba", kPixels}, {"width", 2}, {"height", 1}});
  EXPECT_EQ(out.replies, 1);
  EXPECT_EQ(out.failure(), "no application holds resources for this call");
}

}  // namespace
