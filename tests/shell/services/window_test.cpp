// Window and monitor reads against real GTK windows, on the display they are given: ctest runs
// each on an X display of its own with a window manager (tests/e2e/harness/xdisplay.py --wm).
// Without a display every test is skipped with the reason.

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "tests/shell/services/fixture.h"

namespace {

using nlohmann::json;
using services_test::FakeHost;

// Set by main before the tests run and only read afterwards. Tests that depend on window manager
// states check it and skip those parts when it is false.
bool have_wm = false;
// Empty means the display was opened; otherwise it holds the text each test is skipped with.
std::string no_display_reason;

// Runs the main loop until `done` holds or `limit` passes.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so one that already holds returns at once without
  // handling any event.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    // The short sleep keeps the wait from using a full processor core while the X server or window
    // manager has yet to answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Handles events for a fixed time by waiting on the clock itself. The default limit of pump_until
// still applies, so a span above five seconds would end early.
void pump_for(std::chrono::milliseconds span) {
  auto until = std::chrono::steady_clock::now() + span;
  pump_until([until] { return std::chrono::steady_clock::now() > until; });
}

// Whether the window manager has announced the frame it put around `w`.
bool framed(GtkWindow* w) {
  // The widget has a GdkWindow only once it is realized, so callers must have shown it first.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  Atom property = XInternAtom(x, "_NET_FRAME_EXTENTS", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // Asks for at most four items of any type, starting at the beginning, and leaves the property in
  // place (the first False).
  int status = XGetWindowProperty(x, GDK_WINDOW_XID(gdk), property, 0, 4, False, AnyPropertyType,
                                  &type, &format, &items, &after, &data);
  if (data) XFree(data);
  // A property that does not exist still returns Success, but with type None. The four items are
  // the frame's widths on the left, right, top and bottom.
  return status == Success && type != None && items == 4;
}

// Gives each test a fresh host with one real window labelled "main". Tests reach the commands
// through call() and value(), and add further windows with add_window().
class WindowServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running. TearDown still runs and then finds no
    // windows to destroy.
    if (!no_display_reason.empty()) GTEST_SKIP() << no_display_reason;
    main_ = add_window("main", "First title");
  }
  void TearDown() override {
    // The events left by destroying the windows are handled before the next test starts, so they
    // cannot mix with its own.
    for (GtkWindow* w : app->windows) gtk_widget_destroy(GTK_WIDGET(w));
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

  GtkWindow* add_window(const char* label, const char* title) {
    GtkWindow* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w, title);
    // ReadsStateOfTheCallersWindowOrTheLabelledOne relies on this size, multiplied by the scale
    // factor.
    gtk_window_set_default_size(w, 300, 200);
    gtk_widget_show_all(GTK_WIDGET(w));
    EXPECT_TRUE(pump_until([w] { return gtk_widget_get_mapped(GTK_WIDGET(w)) != FALSE; }));
    // A window manager takes the window over after the map: wait until it has framed it, so
    // that requests reach it and positions have settled.
    if (have_wm) {
      // A map that reaches a window manager still starting up can go unanswered: map again.
      bool done = false;
      // The first round only waits; each later one hides and shows the window to send a new map
      // request. With one second per round this gives up after about five.
      for (int attempt = 0; attempt < 5 && !done; ++attempt) {
        if (attempt > 0) {
          gtk_widget_hide(GTK_WIDGET(w));
          gtk_widget_show(GTK_WIDGET(w));
        }
        done = pump_until([w] { return framed(w); }, std::chrono::seconds(1));
      }
      // An ASSERT would not compile in a function that returns a value, so a failure is recorded
      // and the window is still handed back.
      EXPECT_TRUE(done) << label << " never framed";
    }
    // Label and window are added together so that both lists keep matching positions; the order is
    // also the one window.get_all_windows must report.
    app->labels.push_back(label);
    app->windows.push_back(w);
    return w;
  }

  // Requires exactly one reply but accepts a failure, for tests that look at the failure text.
  services_test::Outcome call(const std::string& name, json args = json::object()) {
    auto out = services_test::run(app, name, std::move(args));
    EXPECT_EQ(out.replies, 1) << name;
    return out;
  }
  // For calls that must succeed: a failure is recorded with its text, and the value is returned
  // either way.
  json value(const std::string& name, json args = json::object()) {
    auto out = call(name, std::move(args));
    EXPECT_TRUE(out.ok) << name << ": " << out.failure();
    return out.value;
  }

  std::shared_ptr<FakeHost> app = std::make_shared<FakeHost>();
  GtkWindow* main_ = nullptr;
};

TEST_F(WindowServiceTest, ReadsStateOfTheCallersWindowOrTheLabelledOne) {
  add_window("second", "Second title");
  EXPECT_EQ(value("window.get_all_windows"), json::array({"main", "second"}));
  EXPECT_EQ(value("window.title"), json("First title"));
  EXPECT_EQ(value("window.title", json{{"label", "second"}}), json("Second title"));
  EXPECT_EQ(call("window.title", json{{"label", "third"}}).failure(), "window not found: third");

  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(main_));
  EXPECT_EQ(value("window.scale_factor"), json(scale));
  // The command answers in physical pixels: at scale 2 the 300x200 window reads as 600x400. The
  // extra parentheses stop the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(value("window.inner_size"), (json{{"width", 300 * scale}, {"height", 200 * scale}}));
  const json outer = value("window.outer_size");
  // At least as large, not strictly larger, because without a window manager there is no frame to
  // add.
  EXPECT_GE(outer.at("width").get<int>(), 300 * scale);
  EXPECT_GE(outer.at("height").get<int>(), 200 * scale);
  // The window manager may still be placing the window; read once it has stopped moving.
  json inner_pos, outer_pos;
  // Compares each pair of reads with the pair before, about 50 ms apart. The first round compares
  // with null and cannot match, so two equal rounds are needed. If the window never settles, the
  // last values read are used.
  pump_until([&] {
    json inner_now = value("window.inner_position"), outer_now = value("window.outer_position");
    bool same = inner_now == inner_pos && outer_now == outer_pos;
    inner_pos = inner_now;
    outer_pos = outer_now;
    pump_for(std::chrono::milliseconds(50));
    return same;
  });
  // The outer position includes the frame, so it may lie left of and above the content but never
  // right of or below it.
  EXPECT_LE(outer_pos.at("x").get<int>(), inner_pos.at("x").get<int>());
  EXPECT_LE(outer_pos.at("y").get<int>(), inner_pos.at("y").get<int>());

  EXPECT_EQ(value("window.is_visible"), json(true));
  EXPECT_EQ(value("window.is_enabled"), json(true));
  EXPECT_EQ(value("window.is_decorated"), json(true));
  EXPECT_EQ(value("window.is_closable"), json(true));
  EXPECT_EQ(value("window.is_minimizable"), json(true));
  EXPECT_EQ(value("window.is_fullscreen"), json(false));
  EXPECT_EQ(value("window.is_minimized"), json(false));
  EXPECT_EQ(value("window.is_always_on_top"), json(false));
  // Which window has the focus is up to the display, so only the type of the answer is fixed.
  EXPECT_TRUE(value("window.is_focused").is_boolean());
  const json theme = value("window.theme");
  EXPECT_TRUE(theme == json("light") || theme == json("dark")) << theme.dump();
  EXPECT_EQ(value("window.backend"), json("x11"));
  EXPECT_EQ(value("window.native_handle"),
            json(static_cast<std::uint64_t>(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(main_))))));
  const json cursor = value("window.cursor_position");
  EXPECT_TRUE(cursor.at("x").is_number_integer() && cursor.at("y").is_number_integer()) << cursor.dump();
}

TEST_F(WindowServiceTest, ChangesShowInTheReads) {
  // A non-ASCII title must come back unchanged. Changes answer null on success.
  EXPECT_TRUE(value("window.set_title", json{{"title", "آب"}}).is_null());
  EXPECT_EQ(value("window.title"), json("آب"));

  EXPECT_TRUE(value("window.set_resizable", json{{"resizable", false}}).is_null());
  EXPECT_EQ(value("window.is_resizable"), json(false));
  // The one change must show in two reads, since maximizing is a form of resizing.
  EXPECT_EQ(value("window.is_maximizable"), json(false));
  // A window that may not be resized is not maximised by the toggle either.
  EXPECT_TRUE(value("window.internal_toggle_maximize").is_null());
  pump_for(std::chrono::milliseconds(300));  // time for a window manager to act wrongly
  EXPECT_EQ(value("window.is_maximized"), json(false));

  EXPECT_TRUE(value("window.set_enabled", json{{"enabled", false}}).is_null());
  EXPECT_EQ(value("window.is_enabled"), json(false));
  EXPECT_EQ(call("window.set_enabled", json{{"enabled", "no"}}).failure(),
            "invalid args `enabled` for command `window.set_enabled`: invalid type: string \"no\", "
            "expected a boolean");
  // Nobody holds a mouse button down here.
  EXPECT_EQ(call("window.start_dragging").failure(),
            "cannot start dragging: the primary mouse button is not held down");
}

// A change, the read that should show it, and whether a window manager has to carry it out.
struct ChangeShowsCase {
  const char* change;
  json args;
  const char* read;
  json expected;
  bool needs_wm;
};

// Each change, made on a second window by its label, shows in the read that reports it and
// leaves the caller's window as it was.
TEST_F(WindowServiceTest, EachChangeShowsInItsRead) {
  // The cases run in order on one window and build on each other. Decorations are switched off
  // before on, so that the second case is a real change, and resizable is restored before the
  // maximize cases, which need it. Minimize comes last because nothing here undoes it.
  const ChangeShowsCase cases[] = {
      {"window.set_decorations", json{{"decorations", false}}, "window.is_decorated", json(false), false},
      {"window.set_decorations", json{{"decorations", true}}, "window.is_decorated", json(true), false},
      {"window.set_resizable", json{{"resizable", false}}, "window.is_maximizable", json(false), false},
      {"window.set_resizable", json{{"resizable", true}}, "window.is_resizable", json(true), false},
      {"window.set_enabled", json{{"enabled", false}}, "window.is_enabled", json(false), false},
      {"window.set_enabled", json{{"enabled", true}}, "window.is_enabled", json(true), false},
      {"window.hide", json::object(), "window.is_visible", json(false), false},
      {"window.show", json::object(), "window.is_visible", json(true), false},
      {"window.set_title", json{{"title", "renamed"}}, "window.title", json("renamed"), false},
      {"window.set_theme", json{{"theme", "dark"}}, "window.theme", json("dark"), false},
      {"window.set_size", json{{"width", 240}, {"height", 160}}, "window.inner_size",
       json{{"width", 240}, {"height", 160}}, false},
      {"window.set_fullscreen", json{{"fullscreen", true}}, "window.is_fullscreen", json(true), true},
      {"window.set_fullscreen", json{{"fullscreen", false}}, "window.is_fullscreen", json(false), true},
      {"window.maximize", json::object(), "window.is_maximized", json(true), true},
      {"window.unmaximize", json::object(), "window.is_maximized", json(false), true},
      {"window.toggle_maximize", json::object(), "window.is_maximized", json(true), true},
      {"window.toggle_maximize", json::object(), "window.is_maximized", json(false), true},
      {"window.minimize", json::object(), "window.is_minimized", json(true), true},
  };
  add_window("second", "Second title");
  const json second{{"label", "second"}};
  // Read before any change, to be compared again after the loop.
  const json main_before = value("window.is_decorated");
  for (const auto& c : cases) {
    if (c.needs_wm && !have_wm) continue;
    json args = c.args;
    args["label"] = "second";
    EXPECT_TRUE(value(c.change, args).is_null()) << c.change;
    // Sizes and window manager states arrive with the window system's answer.
    json seen;
    pump_until([&] {
      // Keeps the latest answer outside the loop, so that after a timeout the check below can
      // print what was really seen.
      seen = value(c.read, second);
      return seen == c.expected;
    });
    EXPECT_EQ(seen, c.expected) << c.change << " " << c.args.dump();
  }
  // The second window had its decorations and title changed, so these two reads would show a
  // change that reached the wrong window.
  EXPECT_EQ(value("window.is_decorated"), main_before);
  EXPECT_EQ(value("window.title"), json("First title"));
  // The theme belongs to the whole display: give it back.
  EXPECT_TRUE(value("window.set_theme", json{{"theme", nullptr}}).is_null());
}

TEST_F(WindowServiceTest, ToggleMaximizeFlipsTheState) {
  if (!have_wm) GTEST_SKIP() << "no window manager on this display to maximise windows";
  // An ASSERT, because starting from a maximized window would turn every later expectation round.
  ASSERT_EQ(value("window.is_maximized"), json(false));
  EXPECT_TRUE(value("window.internal_toggle_maximize").is_null());
  // The state changes only when the window manager answers, so GTK is watched before the command
  // is asked.
  EXPECT_TRUE(pump_until([this] { return gtk_window_is_maximized(main_) != FALSE; }));
  EXPECT_EQ(value("window.is_maximized"), json(true));
  EXPECT_TRUE(value("window.internal_toggle_maximize").is_null());
  EXPECT_TRUE(pump_until([this] { return gtk_window_is_maximized(main_) == FALSE; }));
  EXPECT_EQ(value("window.is_maximized"), json(false));
}

// GDK gives monitor geometry in logical units, so each expected number is multiplied by the scale:
// a 1280x800 area at scale 2 must read as 2560x1600.
TEST_F(WindowServiceTest, MonitorsInPhysicalPixels) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* first = gdk_display_get_monitor(display, 0);
  ASSERT_NE(first, nullptr);
  GdkRectangle area{};
  gdk_monitor_get_geometry(first, &area);
  const int scale = gdk_monitor_get_scale_factor(first);

  const json monitors = value("window.available_monitors");
  // An ASSERT, since the next lines read the first entry.
  ASSERT_EQ(monitors.size(), static_cast<std::size_t>(gdk_display_get_n_monitors(display)));
  const json& m = monitors.at(0);
  EXPECT_EQ(m.at("size"), (json{{"width", area.width * scale}, {"height", area.height * scale}}));
  EXPECT_EQ(m.at("position"), (json{{"x", area.x * scale}, {"y", area.y * scale}}));
  EXPECT_EQ(m.at("scaleFactor"), json(scale));
  EXPECT_TRUE(m.at("name").is_string() || m.at("name").is_null());

  EXPECT_EQ(value("window.current_monitor"), m);
  // One pixel inside the top left corner, so the point lies clearly on this monitor.
  EXPECT_EQ(value("window.monitor_from_point", json{{"x", area.x * scale + 1}, {"y", area.y * scale + 1}}), m);
  // A point outside the monitors gives null instead of the nearest one.
  EXPECT_TRUE(value("window.monitor_from_point", json{{"x", -100000}, {"y", 5}}).is_null());
  const json primary = value("window.primary_monitor");
  // A display need not have a primary monitor, so null is accepted too.
  EXPECT_TRUE(primary.is_null() || primary.contains("size")) << primary.dump();
  EXPECT_EQ(call("window.monitor_from_point", json{{"x", 1}}).failure(),
            "invalid args `y` for command `window.monitor_from_point`: command "
            "window.monitor_from_point missing required key y");
}

}  // namespace

int main(int argc, char** argv) {
  // Must come first: it parses the test flags, which the next check reads.
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (ctest's discovery) needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0')
    no_display_reason = "DISPLAY is unset (run them through tests/e2e/harness/xdisplay.py --wm --)";
  // Has to be set before GTK starts, since the backend is chosen then. The tests use X11 calls on
  // GDK windows, which would not work on another backend.
  setenv("GDK_BACKEND", "x11", 1);
  if (no_display_reason.empty() && !gtk_init_check(nullptr, nullptr))
    no_display_reason = std::string("GTK could not open the display ") + display;
  if (no_display_reason.empty()) {
    // A window manager announces itself by owning the manager selection of screen 0; the
    // display helper starts the test only once openbox manages its display.
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // None means that nobody owns the selection, so no window manager is running.
    have_wm = XGetSelectionOwner(x, XInternAtom(x, "WM_S0", False)) != None;
  }
  // Runs even without a display, so that the tests are reported as skipped with the reason instead
  // of not appearing.
  return RUN_ALL_TESTS();
}
