// The flavour-independent context as compiled in: record, package information, icon, assets.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "config/record.h"
#include "config/settings.h"
#include "shell/app/local_scheme.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Configuration, IdentityAndCommandInterface) {
  auto record = config::configuration();
  EXPECT_EQ(record.product_name, "Talvo-water");
  EXPECT_EQ(record.version, "1.0.0");
  EXPECT_EQ(record.identifier, "io.talvo.desktop.water");
  EXPECT_TRUE(record.command_interface_in_every_page);
}

TEST(PackageInfo, VersionParsedAndDescriptionWithEmDash) {
  auto info = config::package_info();
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->name, "Talvo-water");
  EXPECT_EQ(info->version.major, 1u);
  EXPECT_EQ(info->version.minor, 0u);
  EXPECT_EQ(info->version.patch, 0u);
  EXPECT_TRUE(info->version.pre.empty());
  EXPECT_TRUE(info->version.build.empty());
  EXPECT_EQ(info->version_text, "1.0.0");
  EXPECT_EQ(info->description, "Talvo desktop standalone \u2014 water");
  EXPECT_EQ(info->description.size(), 34u);
  EXPECT_EQ(info->package_name, "talvo_water");
  EXPECT_EQ(info->authors, config::kMaker);
}

TEST(DefaultIcon, IsThirtyTwoSquareRgbaWithTransparentCorners) {
  auto icon = config::default_icon();
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // A drop on a clear ground: the top-left pixel is see-through, the middle is not.
  EXPECT_EQ(icon.rgba[3], 0u);
  const std::size_t middle = (16 * 32 + 16) * 4;
  EXPECT_EQ(icon.rgba[middle + 3], 255u);
}

TEST(Assets, OneEntryThatDecodesToTheLocalPage) {
  auto assets = config::assets();
  ASSERT_EQ(assets.size(), 1u);
  ASSERT_TRUE(assets.contains("/index.html"));
  auto page = shell::local::brotli_decode(assets.at("/index.html"));
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(*page, read_file(TALVO_TEST_INDEX_HTML));
  EXPECT_EQ(page->size(), 472u);
  EXPECT_EQ(page->substr(0, 16), "<!doctype html>\n");
  EXPECT_TRUE(page->ends_with("\n<html><body></body></html>\n"));

  auto served = shell::local::serve(assets, "localhost", "/index.html");
  ASSERT_TRUE(served.has_value()) << served.error();
  EXPECT_EQ(served->content_type, "text/html");
  EXPECT_EQ(served->body, *page);
}

}  // namespace
