#include "src/commands/dispatcher.h"

#include <algorithm>
#include <array>
#include <memory>

#include "shell/args/args.h"

namespace commands {
namespace {

using shell::Invocation;

// The native commands read their arguments by the program's fixed rules.
shell::Args args_of(const Invocation& invocation) {
  return shell::Args(invocation, shell::ArgRules::Native);
}

// The staging record is registered by the setup hook before any page exists; its absence
// means the shell was started wrongly, which the page should hear about rather than crash on.
std::shared_ptr<update::StagingSlot> staging_slot(const Invocation& invocation) {
  if (!invocation.app()) return nullptr;
  return invocation.app().value<update::StagingSlot>();
}

constexpr std::string_view kNoSlot = "update staging record is not registered";

// Each command: decode in table order (the first failing argument is reported), run, answer.
void tts_available(const Operations& ops, Invocation& invocation) {
  invocation.resolve(ops.tts_available());
}

void tts_speak(const Operations& ops, Invocation& invocation) {
  const shell::Args args = args_of(invocation);
  auto text = args.string("text");
  if (!text) return invocation.reject(text.error());
  auto lang = args.optional_string("lang");
  if (!lang) return invocation.reject(lang.error());
  auto rate = args.optional_f32("rate", 1.0f);
  if (!rate) return invocation.reject(rate.error());
  auto spoken = ops.tts_speak(*text, *lang, *rate);
  if (!spoken) return invocation.reject(spoken.error());
  invocation.resolve(nullptr);
}

void tts_stop(const Operations& ops, Invocation& invocation) {
  ops.tts_stop();
  invocation.resolve(nullptr);
}

void update_begin(const Operations& ops, Invocation& invocation) {
  auto slot = staging_slot(invocation);
  if (!slot) return invocation.reject(kNoSlot);
  const shell::Args args = args_of(invocation);
  auto filename = args.string("filename");
  if (!filename) return invocation.reject(filename.error());
  auto total = args.optional_u64("total", 0);
  if (!total) return invocation.reject(total.error());
  auto signature = args.optional_string("signature");
  if (!signature) return invocation.reject(signature.error());
  auto path = ops.update_begin(*slot, *filename, *total, std::move(*signature));
  if (!path) return invocation.reject(path.error());
  invocation.resolve(*path);
}

void update_chunk(const Operations& ops, Invocation& invocation) {
  auto slot = staging_slot(invocation);
  if (!slot) return invocation.reject(kNoSlot);
  auto data = args_of(invocation).string("data");
  if (!data) return invocation.reject(data.error());
  auto received = ops.update_chunk(invocation.app(), *slot, *data);
  if (!received) return invocation.reject(received.error());
  invocation.resolve(*received);
}

void update_install(const Operations& ops, Invocation& invocation) {
  auto slot = staging_slot(invocation);
  if (!slot) return invocation.reject(kNoSlot);
  auto path = ops.update_install(invocation.app(), *slot);
  if (!path) return invocation.reject(path.error());
  invocation.resolve(*path);
}

struct Command {
  std::string_view name;
  void (*run)(const Operations&, Invocation&);
};

// The native commands: the one list of them. Matched byte for byte against the whole name.
// A command added here needs its allow- and deny- permission in src/policy/app_manifest.json
// and its allow- in the capability; the policy tests hold this table against both.
constexpr Command kCommands[] = {
    {"tts_available", tts_available},
    {"tts_speak", tts_speak},
    {"tts_stop", tts_stop},
    {"talvo_update_begin", update_begin},
    {"talvo_update_chunk", update_chunk},
    {"talvo_update_install", update_install},
};

constexpr auto kNames = [] {
  std::array<std::string_view, std::size(kCommands)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

}  // namespace

std::span<const std::string_view> command_names() { return kNames; }

bool Dispatcher::operator()(Invocation& invocation) const {
  const std::string& name = invocation.name();
  const auto* command = std::ranges::find(kCommands, std::string_view(name), &Command::name);
  if (command == std::ranges::end(kCommands)) return false;
  command->run(operations_, invocation);
  return true;
}

}  // namespace commands
