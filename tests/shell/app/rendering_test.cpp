#include "shell/app/rendering.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using shell::rendering::Path;

struct Case {
  const char* name;
  bool render_node;
  std::map<std::string, std::string> environment;
  Path expected;
  const char* reason_names;  // what the reason must name
};

const Case kCases[] = {
    {"NoRenderNodeDrawsWithoutGl", false, {}, Path::WithoutGl, "no GPU render node"},
    {"RenderNodeChangesNothing", true, {}, Path::AsWebKitChooses, "render node"},
    // The user's own variable wins, whatever it says: "0" asks for compositing, the GL path.
    {"UsersCompositingVariableWins", false, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}},
     Path::AsWebKitChooses, "WEBKIT_DISABLE_COMPOSITING_MODE"},
    {"UsersDmabufVariableWins", false, {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}},
     Path::AsWebKitChooses, "WEBKIT_DISABLE_DMABUF_RENDERER"},
    {"AnEmptyValueIsAChoiceToo", false, {{"WEBKIT_FORCE_COMPOSITING_MODE", ""}},
     Path::AsWebKitChooses, "WEBKIT_FORCE_COMPOSITING_MODE"},
    {"UsersRenderDeviceWins", false, {{"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/renderD129"}},
     Path::AsWebKitChooses, "WEBKIT_WEB_RENDER_DEVICE_FILE"},
    {"VariablesOfOtherKindsAreNoChoice", false,
     {{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9999"}, {"GDK_BACKEND", "x11"}}, Path::WithoutGl,
     "no GPU render node"},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Choose : public ::testing::TestWithParam<Case> {};

TEST_P(Choose, PathForMachineAndEnvironment) {
  const Case& c = GetParam();
  const auto choice = shell::rendering::choose(c.render_node, [&c](const char* name) -> const char* {
    auto it = c.environment.find(name);
    return it == c.environment.end() ? nullptr : it->second.c_str();
  });
  EXPECT_EQ(choice.path, c.expected);
  EXPECT_NE(choice.reason.find(c.reason_names), std::string::npos) << choice.reason;
}

INSTANTIATE_TEST_SUITE_P(Rendering, Choose, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Only a node named renderD* is a render node: a card node alone (a display without a GPU
// that renders, or one the user may not open) is not, nor is a missing directory.
TEST(RenderNode, OnlyRenderDNamesCount) {
  test_support::TempDir dir("talvo-rendering-test");
  const std::filesystem::path dri = dir.path() / "dri";
  EXPECT_FALSE(shell::rendering::has_render_node(dri.string()));
  std::filesystem::create_directory(dri);
  EXPECT_FALSE(shell::rendering::has_render_node(dri.string()));
  std::ofstream(dri / "card0") << "";
  std::ofstream(dri / "by-path") << "";
  EXPECT_FALSE(shell::rendering::has_render_node(dri.string()));
  std::ofstream(dri / "renderD128") << "";
  EXPECT_TRUE(shell::rendering::has_render_node(dri.string()));
}

}  // namespace

namespace {

// The variables for the toolkit and the engine are set only for the path without GL, never
// over the user's own, and taken back whole.
TEST(RenderingEnvironment, SetForThePathWithoutGlOnlyAndTakenBack) {
  using shell::rendering::Choice;
  ::unsetenv("GDK_GL");
  ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");

  shell::rendering::prepare_environment(Choice{Path::AsWebKitChooses, ""});
  EXPECT_EQ(std::getenv("GDK_GL"), nullptr);
  EXPECT_EQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);

  shell::rendering::prepare_environment(Choice{Path::WithoutGl, ""});
  EXPECT_STREQ(std::getenv("GDK_GL"), "disable");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  shell::rendering::restore_environment();
  EXPECT_EQ(std::getenv("GDK_GL"), nullptr);
  EXPECT_EQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);

  ::setenv("GDK_GL", "always", 1);  // the user's, which stands
  shell::rendering::prepare_environment(Choice{Path::WithoutGl, ""});
  EXPECT_STREQ(std::getenv("GDK_GL"), "always");
  shell::rendering::restore_environment();
  EXPECT_STREQ(std::getenv("GDK_GL"), "always");
  EXPECT_EQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
  ::unsetenv("GDK_GL");
}

}  // namespace
