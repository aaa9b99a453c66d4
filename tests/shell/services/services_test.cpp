/*
 * Sends commands by name, with a payload, through run() to a fake host and checks the outcome: how
 * many replies came, whether the call succeeded, and its value or failure text. The list of
 * commands is first compared with the service manifest, then the services are called one after
 * another. No window is ever opened, so window commands are tested only up to the point where the
 * lookup of the window fails. Failure texts are mostly compared whole, so rewording one means
 * changing it here as well. The host records emitted events, which lets tests prove that a refused
 * call sent nothing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "shell/services/services.h"
#include "tests/shell/services/fixture.h"

namespace {

using nlohmann::json;
using services_test::FakeHost;
using services_test::run;

// Reads the manifest whole from a path fixed at build time. If the file cannot be opened the text
// stays empty and json::parse throws, so the test fails instead of comparing against an empty
// list.
json manifests() {
  std::ifstream in(TALVO_SERVICE_MANIFESTS);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// Compares in both directions: a command that is declared but not implemented fails, and so does
// one that is implemented but not declared.
TEST(ServicesTest, CommandsAreExactlyTheManifestNames) {
  // Held in a named variable because items() only refers to the document; calling it on a
  // temporary would leave the loop with a dangling reference.
  const json doc = manifests();
  std::set<std::string> declared;
  std::map<std::string, std::size_t> defaults;
  for (const auto& [service, sets] : doc.items()) {
    // The "//" key is not taken for a service, so it must be skipped before at() looks for its
    // sets.
    if (service == "//") continue;
    // Only the size of the default set is kept, for the comparison with the fixed counts at the
    // end.
    defaults[service] = sets.at("default").size();
    // insert() reports false for a name already present, so a command listed in both sets of a
    // service, or twice in one, is caught here.
    for (const char* set : {"default", "other"})
      for (const auto& command : sets.at(set))
        EXPECT_TRUE(declared.insert(service + "." + command.get<std::string>()).second)
            << "declared twice: " << service << "." << command.get<std::string>();
  }
  const auto names = shell::services::command_names();
  const std::set<std::string> implemented(names.begin(), names.end());
  // Turning the list into a set hides repeats, so the sizes are compared before the contents.
  EXPECT_EQ(implemented.size(), names.size()) << "a command is implemented twice";
  EXPECT_EQ(implemented, declared);
  // The default sets the policy grants, service by service.
  const std::map<std::string, std::size_t> expected{
      {"app", 8},  {"event", 4},     {"image", 5},    {"menu", 22},  {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}};
  // Moving a command between "default" and "other" changes a count here, even though the full list
  // of names above stays the same.
  EXPECT_EQ(defaults, expected);
}

// The text before the dot decides, and it must match a service exactly, including case. What
// follows the dot does not matter: "app." and "window.no_such_command" belong to a service, while
// "window" without a dot and "windows.title" do not.
TEST(ServicesTest, ServicePrefixDecidesWhoAnswers) {
  struct Case {
    const char* name;
    bool service;
  };
  for (const Case& c : {Case{"window.title", true}, Case{"window.no_such_command", true},
                        Case{"menu.new", true}, Case{"resources.close", true}, Case{"app.", true},
                        Case{"tts_speak", false}, Case{"talvo_update_begin", false},
                        Case{"windows.title", false}, Case{"Window.title", false},
                        Case{"window", false}, Case{".title", false}, Case{"", false}}) {
    EXPECT_EQ(shell::services::is_service_command(c.name), c.service) << c.name;
  }
}

// A name with a service's prefix but no command behind it still gets an answer, an error that
// quotes the full name. "path.JOIN" shows that the part after the dot is case-sensitive too.
TEST(ServicesTest, UndefinedCommandOfAServiceIsNotFound) {
  auto app = std::make_shared<FakeHost>();
  for (const char* name : {"window.no_such_command", "app.", "path.JOIN"}) {
    auto out = run(app, name, json::object());
    // Counting replies catches a command that never answers as well as one that answers twice.
    EXPECT_EQ(out.replies, 1);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.failure(), std::string("Command ") + name + " not found");
  }
}

TEST(AppServiceTest, AnswersTheContextsIdentity) {
  auto app = std::make_shared<FakeHost>();
  struct Case {
    const char* command;
    json expected;
  };
  // When the bundle type macro is an empty string the expected answer is null, not an empty
  // string; the leading * tests its first character.
  for (const Case& c : {Case{"app.name", "Talvo-water"}, Case{"app.version", "1.0.0"},
                        Case{"app.identifier", "io.talvo.desktop.water"},
                        Case{"app.shell_version", TALVO_SHELL_VERSION},
                        Case{"app.supports_multiple_windows", true},
                        Case{"app.bundle_type", *TALVO_BUNDLE_TYPE ? json(TALVO_BUNDLE_TYPE) : json(nullptr)},
                        Case{"app.fetch_data_store_identifiers", json::array()}}) {
    auto out = run(app, c.command, json::object());
    EXPECT_EQ(out.replies, 1) << c.command;
    EXPECT_TRUE(out.ok) << c.command << ": " << out.failure();
    EXPECT_EQ(out.value, c.expected) << c.command;
  }
}

TEST(AppServiceTest, ListenersNeedEventAndHandler) {
  auto app = std::make_shared<FakeHost>();
  // Registering and removing take the same pair of event and handler.
  auto ok = run(app, "app.register_listener", json{{"event", "theme-changed"}, {"handler", 3}});
  EXPECT_TRUE(ok.ok) << ok.failure();
  EXPECT_TRUE(run(app, "app.remove_listener", json{{"event", "theme-changed"}, {"handler", 3}}).ok);
  // Shows the pattern shared by argument failures: the key, then the command, then the cause.
  auto missing = run(app, "app.register_listener", json{{"event", "x"}});
  EXPECT_EQ(missing.failure(),
            "invalid args `handler` for command `app.register_listener`: command "
            "app.register_listener missing required key handler");
}

// An event name and whether event.listen should accept it.
struct EventNameCase {
  const char* event;
  bool valid;
};

// The accepted names use ASCII letters, digits and the characters "-", "/", ":" and "_". The
// refused ones are empty or hold a space, dot, quote, newline or non-ASCII letter.
TEST(EventServiceTest, ListenValidatesTheEventName) {
  auto app = std::make_shared<FakeHost>();
  for (const EventNameCase& c :
       {EventNameCase{"talvo://update-progress", true}, EventNameCase{"a_b:c/d-e", true},
        EventNameCase{"Z9", true}, EventNameCase{"", false}, EventNameCase{"with space", false},
        EventNameCase{"dotted.name", false}, EventNameCase{"quote\"", false},
        EventNameCase{"\xD8\xA2\xD8\xA8", false}, EventNameCase{"new\nline", false}}) {
    auto out = run(app, "event.listen", json{{"event", c.event}});
    EXPECT_EQ(out.replies, 1);
    EXPECT_EQ(out.ok, c.valid) << c.event << ": " << out.failure();
    if (c.valid) {
      // With no handler in the call the answer is a generated listener id, so only its type can be
      // checked.
      EXPECT_TRUE(out.value.is_number_unsigned()) << out.value.dump();
    } else {
      // Only the start of the message is pinned, leaving the wording of the reason free.
      EXPECT_TRUE(out.failure().starts_with("invalid args `event` for command `event.listen`: "))
          << out.failure();
    }
  }
}

// A handler given by the caller becomes the listener id, here 42. Without one, each of the two
// calls gets an id of its own, which unlisten then accepts.
TEST(EventServiceTest, ListenerIdsAreTheHandlersOrFresh) {
  auto app = std::make_shared<FakeHost>();
  EXPECT_EQ(run(app, "event.listen", json{{"event", "e"}, {"handler", 42}}).value, json(42));
  auto first = run(app, "event.listen", json{{"event", "e"}}).value;
  auto second = run(app, "event.listen", json{{"event", "e"}}).value;
  EXPECT_NE(first, second);
  EXPECT_TRUE(run(app, "event.unlisten", json{{"event", "e"}, {"eventId", first}}).ok);
  // A number written as a string is refused rather than converted. The upper bound in the message
  // is the largest unsigned 32-bit value.
  auto bad = run(app, "event.unlisten", json{{"event", "e"}, {"eventId", "1"}});
  EXPECT_EQ(bad.failure(),
            "invalid args `eventId` for command `event.unlisten`: invalid type: string \"1\", "
            "expected an integer from 0 to 4294967295");
}

// Payloads reach the host as JSON text without spaces, so "[1, 2]" arrives as "[1,2]" and the
// string s keeps its quotes. A call without a payload sends "null".
TEST(EventServiceTest, EmitHandsCompactPayloadToTheShell) {
  auto app = std::make_shared<FakeHost>();
  EXPECT_TRUE(run(app, "event.emit", json::parse(R"({"event":"ping","payload":{"a": [1, 2], "b":"x"}})")).ok);
  EXPECT_TRUE(run(app, "event.emit", json{{"event", "bare"}}).ok);
  EXPECT_TRUE(run(app, "event.emit_to", json{{"target", "main"}, {"event", "t"}, {"payload", 5}}).ok);
  // The target may be an object carrying a label instead of a plain string; both forms reach the
  // host as the bare label.
  EXPECT_TRUE(run(app, "event.emit_to",
                  json{{"target", json{{"label", "other"}}}, {"event", "t"}, {"payload", "s"}})
                  .ok);
  // Each entry holds target, event and payload, with an empty target for event.emit. Comparing
  // whole vectors also checks the order and that nothing extra was sent.
  const std::vector<services_test::FakeHost::Emitted> expected{{"", "ping", R"({"a":[1,2],"b":"x"})"},
                                               {"", "bare", "null"},
                                               {"main", "t", "5"},
                                               {"other", "t", "\"s\""}};
  EXPECT_EQ(app->emitted, expected);
}

TEST(EventServiceTest, BadEmitsSendNothing) {
  auto app = std::make_shared<FakeHost>();
  // In turn: no event, an invalid event name, a target of the wrong type, no target, and a target
  // object without a label.
  const std::vector<std::pair<const char*, json>> calls{
      {"event.emit", json{{"payload", 1}}},
      {"event.emit", json{{"event", "a b"}}},
      {"event.emit_to", json{{"event", "ok"}, {"target", 7}}},
      {"event.emit_to", json{{"event", "ok"}}},
      {"event.emit_to", json{{"event", "ok"}, {"target", json{{"kind", "Window"}}}}},
  };
  for (const auto& [command, args] : calls) {
    auto out = run(app, command, args);
    EXPECT_EQ(out.replies, 1);
    EXPECT_FALSE(out.ok) << command << " " << args.dump();
  }
  // Checked once after all the calls, so a single event let through by any of them fails the test.
  EXPECT_TRUE(app->emitted.empty());
}

// The payload has the shell's own type rather than json, because one case sends raw bytes.
struct DecodeCase {
  const char* command;
  shell::Payload payload;
  const char* failure;
};

// Walks through the ways arguments can be wrong: absent, null, of the wrong type, out of range, or
// in a payload that is no map at all. A null value for a required key is reported as a missing
// key.
TEST(ArgumentDecodingTest, FailuresNameKeyCommandAndCause) {
  auto app = std::make_shared<FakeHost>();
  // For images, a 1x1 picture needs 1 x 1 x 4 = 4 bytes, so three are refused with both numbers
  // named. An empty array would fit a width of 0, as 0 x 1 x 4 = 0, so there it is the range check
  // on the width that refuses. Indexes in messages count from 0: the bad 256 is the fourth byte
  // and is reported at index 3.
  const std::vector<DecodeCase> cases{
      {"event.listen", json::object(),
       "invalid args `event` for command `event.listen`: command event.listen missing required key event"},
      {"event.listen", json{{"event", nullptr}},
       "invalid args `event` for command `event.listen`: command event.listen missing required key event"},
      {"event.listen", json{{"event", 5}},
       "invalid args `event` for command `event.listen`: invalid type: integer `5`, expected a string"},
      {"event.listen", json::array({"e"}),
       "invalid args `event` for command `event.listen`: invalid type: sequence, expected a map of "
       "named arguments"},
      {"event.listen", shell::Bytes{1, 2},
       "invalid args `event` for command `event.listen`: command event.listen expected a value for "
       "key event but the call used a bytes payload"},
      {"window.title", json{{"label", true}},
       "invalid args `label` for command `window.title`: invalid type: boolean `true`, expected a "
       "string"},
      {"path.join", json{{"paths", "a/b"}},
       "invalid args `paths` for command `path.join`: invalid type: string \"a/b\", expected a "
       "sequence of strings"},
      {"path.join", json{{"paths", json::array({"a", 1})}},
       "invalid args `paths` for command `path.join`: invalid type: integer `1`, expected a string"},
      {"resources.close", json{{"rid", -1}},
       "invalid args `rid` for command `resources.close`: invalid value: integer `-1`, expected an "
       "integer from 0 to 4294967295"},
      {"resources.close", json{{"rid", 1.5}},
       "invalid args `rid` for command `resources.close`: invalid type: floating point `1.5`, "
       "expected an integer from 0 to 4294967295"},
      {"image.new", json{{"rgba", json::array({0, 0, 0, 256})}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `image.new`: invalid value at index 3: integer `256`, "
       "expected a byte (0 to 255)"},
      {"image.new", json{{"rgba", json::array({1, 2, 3})}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `image.new`: expected 4 bytes for a 1x1 image, got 3"},
      {"image.new", json{{"rgba", json::array()}, {"width", 0}, {"height", 1}},
       "invalid args `width` for command `image.new`: invalid value: integer `0`, expected an "
       "integer from 1 to 65536"},
      {"image.from_path", json{{"path", "relative/x.png"}},
       "invalid args `path` for command `image.from_path`: expected an absolute path"},
      {"path.resolve_directory", json{{"directory", "nowhere"}},
       "invalid args `directory` for command `path.resolve_directory`: unknown directory \"nowhere\""},
      {"path.resolve_directory", json{{"directory", 0}},
       "invalid args `directory` for command `path.resolve_directory`: unknown directory number 0"},
      {"path.resolve_directory", json{{"directory", true}},
       "invalid args `directory` for command `path.resolve_directory`: invalid type: boolean "
       "`true`, expected a directory name or number"},
      {"path.resolve_directory", json{{"directory", "home"}, {"path", "/etc"}},
       "invalid args `path` for command `path.resolve_directory`: expected a path relative to the "
       "directory"},
  };
  for (const auto& c : cases) {
    auto out = run(app, c.command, c.payload);
    EXPECT_EQ(out.replies, 1) << c.command;
    EXPECT_FALSE(out.ok) << c.command;
    // The whole text is compared, and it already names the command, so no extra message is needed.
    EXPECT_EQ(out.failure(), c.failure);
  }
}

// A null payload acts like an empty map: a command without arguments succeeds, and one that needs
// a key reports that key as missing. An array payload, in contrast, is refused for its type.
TEST(ArgumentDecodingTest, NullPayloadIsNoArguments) {
  auto app = std::make_shared<FakeHost>();
  auto out = run(app, "app.version", json(nullptr));
  EXPECT_TRUE(out.ok) << out.failure();
  EXPECT_EQ(run(app, "event.listen", json(nullptr)).failure(),
            "invalid args `event` for command `event.listen`: command event.listen missing required key event");
}

// The label is looked up before any GTK call on a window could be needed, so these failures can be
// tested without a display.
TEST(WindowServiceTest, UnknownWindowLabelFailsWithoutADisplay) {
  auto app = std::make_shared<FakeHost>();
  auto out = run(app, "window.title", json{{"label", "nope"}});
  EXPECT_EQ(out.replies, 1);
  EXPECT_EQ(out.failure(), "window not found: nope");
  // The caller's own window when no label is given.
  EXPECT_EQ(run(app, "window.is_maximized", json::object(), "ghost").failure(),
            "window not found: ghost");
  // run() was given no caller here, and the message shows that it then stands for "main".
  EXPECT_EQ(run(app, "webview.webview_size", json::object()).failure(),
            "webview not found: main");
  // The listing is answered from the host's labels, in their order, although no window exists
  // behind them.
  app->labels = {"main", "second"};
  EXPECT_EQ(run(app, "window.get_all_windows", json::object()).value,
            json::array({"main", "second"}));
}

// Arguments that every window command accepts, so that the window is what a call lacks.
json valid_window_args(std::string_view command) {
  // std::less<> lets find() take the string_view directly, without building a std::string for each
  // lookup. A new window command with required arguments needs an entry here, or the test over all
  // window commands fails on the argument instead of the window.
  static const std::map<std::string, json, std::less<>> args{
      {"window.monitor_from_point", json{{"x", 1}, {"y", 2}}},
      {"window.set_title", json{{"title", "t"}}},
      {"window.set_size", json{{"width", 10}, {"height", 20}}},
      {"window.set_position", json{{"x", -5}, {"y", 5}}},
      {"window.set_fullscreen", json{{"fullscreen", true}}},
      {"window.set_always_on_top", json{{"alwaysOnTop", false}}},
      {"window.set_decorations", json{{"decorations", true}}},
      {"window.set_resizable", json{{"resizable", true}}},
      {"window.set_enabled", json{{"enabled", true}}},
      {"window.set_min_size", json{{"width", 10}, {"height", 20}}},
      {"window.set_max_size", json{{"width", nullptr}, {"height", nullptr}}},
      {"window.set_theme", json{{"theme", "dark"}}},
  };
  auto it = args.find(command);
  // Commands absent from the table are called with an empty map.
  return it == args.end() ? json::object() : it->second;
}

// Every window command but the listing and the unsupported ones reads or changes the window
// its `label` names, and fails by that label when there is no such window.
TEST(WindowServiceTest, EveryWindowCommandFailsOnAMissingLabelledWindow) {
  auto app = std::make_shared<FakeHost>();
  // The first only lists windows; the other three fail as unsupported, whatever label they get.
  const std::set<std::string> not_addressed{"window.get_all_windows", "window.create",
                                            "window.start_resize_dragging", "window.set_icon"};
  int addressed = 0;
  for (const auto& name : shell::services::command_names()) {
    if (!name.starts_with("window.") || not_addressed.contains(name)) continue;
    json args = valid_window_args(name);
    // "ghost" is no label of this host, whose list of labels is still empty.
    args["label"] = "ghost";
    auto out = run(app, name, args);
    EXPECT_EQ(out.replies, 1) << name;
    EXPECT_FALSE(out.ok) << name;
    EXPECT_EQ(out.failure(), "window not found: ghost") << name;
    ++addressed;
  }
  // Guards the loop itself: if the names changed so that the filter skipped them, the checks
  // inside would pass unseen. Adding or removing an addressed window command means changing this
  // number.
  EXPECT_EQ(addressed, 49);
}

// A change with one faulty argument and the failure text it must give.
struct WindowChangeCase {
  const char* command;
  json args;
  const char* failure;
};

// A change checks its own arguments before it looks for the window: these calls, made with no
// window at all, fail on the argument; with good arguments they fail on the window.
TEST(WindowServiceTest, ChangesCheckTheirArgumentsFirst) {
  auto app = std::make_shared<FakeHost>();
  // The bounds are tested right at their edges: sizes refuse 0 and 1048577, positions refuse
  // -1048577. When only one half of a size limit is given, the message names the absent half, so a
  // lone width is reported under `height`. A null `resizable` counts as missing, whereas null is
  // among the values a theme may take.
  const std::vector<WindowChangeCase> cases{
      {"window.set_title", json{{"title", 5}},
       "invalid args `title` for command `window.set_title`: invalid type: integer `5`, expected "
       "a string"},
      {"window.set_fullscreen", json::object(),
       "invalid args `fullscreen` for command `window.set_fullscreen`: command "
       "window.set_fullscreen missing required key fullscreen"},
      {"window.set_always_on_top", json{{"alwaysOnTop", "yes"}},
       "invalid args `alwaysOnTop` for command `window.set_always_on_top`: invalid type: string "
       "\"yes\", expected a boolean"},
      {"window.set_decorations", json{{"decorations", 1}},
       "invalid args `decorations` for command `window.set_decorations`: invalid type: integer "
       "`1`, expected a boolean"},
      {"window.set_resizable", json{{"resizable", nullptr}},
       "invalid args `resizable` for command `window.set_resizable`: command "
       "window.set_resizable missing required key resizable"},
      {"window.set_size", json{{"width", 0}, {"height", 1}},
       "invalid args `width` for command `window.set_size`: invalid value: integer `0`, expected "
       "an integer from 1 to 1048576"},
      {"window.set_size", json{{"width", 1}, {"height", 1048577}},
       "invalid args `height` for command `window.set_size`: invalid value: integer `1048577`, "
       "expected an integer from 1 to 1048576"},
      {"window.set_position", json{{"x", 1}},
       "invalid args `y` for command `window.set_position`: command window.set_position missing "
       "required key y"},
      {"window.set_position", json{{"x", -1048577}, {"y", 0}},
       "invalid args `x` for command `window.set_position`: invalid value: integer `-1048577`, "
       "expected an integer from -1048576 to 1048576"},
      {"window.set_min_size", json{{"width", 10}},
       "invalid args `height` for command `window.set_min_size`: give both width and height, or "
       "neither to clear the limit"},
      {"window.set_max_size", json{{"height", 10}},
       "invalid args `width` for command `window.set_max_size`: give both width and height, or "
       "neither to clear the limit"},
      {"window.set_max_size", json{{"width", 0}, {"height", 10}},
       "invalid args `width` for command `window.set_max_size`: invalid value: integer `0`, "
       "expected an integer from 1 to 1048576"},
      {"window.set_theme", json{{"theme", "blue"}},
       "invalid args `theme` for command `window.set_theme`: expected \"dark\", \"light\" or "
       "null, got \"blue\""},
      {"window.set_theme", json{{"theme", true}},
       "invalid args `theme` for command `window.set_theme`: invalid type: boolean `true`, "
       "expected a string"},
  };
  for (const auto& c : cases) {
    auto out = run(app, c.command, c.args);
    EXPECT_EQ(out.replies, 1) << c.command;
    EXPECT_FALSE(out.ok) << c.command;
    EXPECT_EQ(out.failure(), c.failure) << c.args.dump();
    // The same command with good arguments gets as far as the window lookup and fails there.
    // Together the two calls prove the order: with no window in either, the first could only name
    // the argument if that was checked earlier.
    EXPECT_EQ(run(app, c.command, valid_window_args(c.command)).failure(),
              "window not found: main")
        << c.command;
  }
}

// Finds the commands by prefix from the implemented list, so a newly added menu or tray command is
// covered without an edit to the loop.
TEST(UnsupportedServicesTest, EveryMenuAndTrayCallFailsClearly) {
  auto app = std::make_shared<FakeHost>();
  int menus = 0, trays = 0;
  for (const auto& name : shell::services::command_names()) {
    const bool menu = name.starts_with("menu."), tray = name.starts_with("tray.");
    if (!menu && !tray) continue;
    // The resource id is well formed but changes nothing: the answer is the same text for the
    // whole service, without the command's name.
    auto out = run(app, name, json{{"rid", 1}});
    EXPECT_EQ(out.replies, 1);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.failure(), menu ? "menus are not supported by this shell"
                                  : "tray icons are not supported by this shell")
        << name;
    (menu ? menus : trays)++;
  }
  // These totals make sure that the loop met the commands at all; they equal the default counts
  // for menu and tray in the manifest test.
  EXPECT_EQ(menus, 22);
  EXPECT_EQ(trays, 12);
}

// Window and web view commands that mean nothing with one window holding one web view fail
// by their own name, and do nothing.
TEST(UnsupportedServicesTest, OneWindowOneWebViewCommandsFailByName) {
  auto app = std::make_shared<FakeHost>();
  for (const char* name : {"window.create", "window.start_resize_dragging", "window.set_icon",
                           "webview.create_webview_window", "webview.webview_close",
                           "webview.reparent"}) {
    // The empty map draws the "not supported" answer and not one about a missing key, so callers
    // learn the real cause whatever they pass.
    auto out = run(app, name, json::object());
    EXPECT_EQ(out.replies, 1) << name;
    EXPECT_FALSE(out.ok) << name;
    EXPECT_EQ(out.failure(), std::string(name) + " is not supported by this shell");
  }
  EXPECT_TRUE(app->emitted.empty());
}

}  // namespace
