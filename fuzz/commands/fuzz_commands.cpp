// Any command name with any argument text: the dispatcher must not crash, and by the time it
// returns it must have answered a handled call exactly once and left an unhandled one unanswered.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "src/commands/dispatcher.h"
#include "tests/support/windowless_host.h"

namespace {

commands::Operations operations() {
  commands::Operations b;
  b.tts_available = [] { return false; };
  b.tts_speak = [](std::string_view text, const std::optional<std::string>&, float)
      -> std::expected<void, std::string> {
    if (text.size() % 3 == 0) return std::unexpected("no tts backend");
    return {};
  };
  b.tts_stop = [] {};
  b.update_begin = [](update::StagingSlot&, std::string_view name, std::uint64_t,
                      std::optional<std::string>) -> std::expected<std::string, std::string> {
    return std::string(name);
  };
  b.update_chunk = [](const shell::AppHandle&, update::StagingSlot&, std::string_view data)
      -> std::expected<std::uint64_t, std::string> { return data.size(); };
  b.update_install = [](const shell::AppHandle&, update::StagingSlot&)
      -> std::expected<std::string, std::string> { return std::unexpected("size mismatch"); };
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const commands::Dispatcher dispatcher(operations());
  static const auto host = std::make_shared<talvo_test::WindowlessHost>();
  static const shell::AppHandle app = [] {
    shell::AppHandle handle(host);
    handle.put_value(std::make_shared<update::StagingSlot>());
    return handle;
  }();
  static const std::span<const std::string_view> names = commands::command_names();
  if (size == 0) return 0;
  // The first byte picks a known name (below 240) or takes the next bytes up to a NUL as a name
  // of its own.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string name;
  const std::size_t pick = static_cast<std::uint8_t>(input[0]);
  if (pick < 240) {
    name = names[pick % names.size()];
    input.remove_prefix(1);
  } else {
    auto end = input.find('\0');
    name = std::string(input.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  shell::Payload payload;
  if (!input.empty() && input[0] == 'B') {
    payload = shell::Bytes(input.begin() + 1, input.end());
  } else {
    nlohmann::json value = nlohmann::json::parse(input, nullptr, false);
    if (value.is_discarded()) return 0;
    payload = std::move(value);
  }
  int answers = 0;
  shell::Reply reply(name, [&](shell::Answer answer) {
    ++answers;
    // Every answer is JSON text the page can parse.
    if (nlohmann::json::parse(answer.json, nullptr, false).is_discarded()) std::abort();
  });
  shell::Invocation invocation(name, std::move(payload), "main", app, std::move(reply));
  // Counted when the dispatcher returns: an unhandled invocation is the shell's to answer.
  bool handled = dispatcher(invocation);
  if (handled != (answers == 1) || answers > 1) std::abort();
  return 0;
}
