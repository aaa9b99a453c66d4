#include "src/commands/dispatcher.h"

#include <exception>
#include <memory>

#include "src/commands/args.h"

namespace commands {
namespace {

using shell::Invocation;

// The staging record is registered by the setup hook before any page exists; its absence
// means the shell was started wrongly, which the page should hear about rather than crash on.
std::shared_ptr<update::StagingSlot> staging_slot(const Invocation& invocation) {
  if (!invocation.app()) return nullptr;
  return invocation.app().value<update::StagingSlot>();
}

constexpr std::string_view kNoSlot = "update staging record is not registered";

// Each command: decode in table order (the first failing argument is reported), run, answer.
void tts_speak(const Bodies& bodies, Invocation& invocation) {
  const auto& payload = invocation.payload();
  const std::string& name = invocation.name();
  auto text = args::required_string(payload, name, "text");
  if (!text) return invocation.reject(text.error());
  auto lang = args::optional_string(payload, name, "lang");
  if (!lang) return invocation.reject(lang.error());
  auto rate = args::optional_f32(payload, name, "rate", 1.0f);
  if (!rate) return invocation.reject(rate.error());
  auto spoken = bodies.tts_speak(*text, *lang, *rate);
  if (!spoken) return invocation.reject(spoken.error());
  invocation.resolve(nullptr);
}

void update_begin(const Bodies& bodies, Invocation& invocation) {
  const auto& payload = invocation.payload();
  const std::string& name = invocation.name();
  auto slot = staging_slot(invocation);
  if (!slot) return invocation.reject(kNoSlot);
  auto filename = args::required_string(payload, name, "filename");
  if (!filename) return invocation.reject(filename.error());
  auto total = args::optional_u64(payload, name, "total", 0);
  if (!total) return invocation.reject(total.error());
  auto signature = args::optional_string(payload, name, "signature");
  if (!signature) return invocation.reject(signature.error());
  auto path = bodies.update_begin(*slot, *filename, *total, std::move(*signature));
  if (!path) return invocation.reject(path.error());
  invocation.resolve(*path);
}

void update_chunk(const Bodies& bodies, Invocation& invocation) {
  auto slot = staging_slot(invocation);
  if (!slot) return invocation.reject(kNoSlot);
  auto data = args::required_string(invocation.payload(), invocation.name(), "data");
  if (!data) return invocation.reject(data.error());
  auto received = bodies.update_chunk(invocation.app(), *slot, *data);
  if (!received) return invocation.reject(received.error());
  invocation.resolve(*received);
}

void update_install(const Bodies& bodies, Invocation& invocation) {
  auto slot = staging_slot(invocation);
  if (!slot) return invocation.reject(kNoSlot);
  auto path = bodies.update_install(invocation.app(), *slot);
  if (!path) return invocation.reject(path.error());
  invocation.resolve(*path);
}

}  // namespace

bool Dispatcher::operator()(Invocation& invocation) const {
  const std::string& name = invocation.name();
  void (*run)(const Bodies&, Invocation&) = nullptr;
  if (name == "tts_available") {
    run = [](const Bodies& bodies, Invocation& call) { call.resolve(bodies.tts_available()); };
  } else if (name == "tts_speak") {
    run = tts_speak;
  } else if (name == "tts_stop") {
    run = [](const Bodies& bodies, Invocation& call) {
      bodies.tts_stop();
      call.resolve(nullptr);
    };
  } else if (name == "talvo_update_begin") {
    run = update_begin;
  } else if (name == "talvo_update_chunk") {
    run = update_chunk;
  } else if (name == "talvo_update_install") {
    run = update_install;
  } else {
    return false;
  }
  // Nothing may escape towards the shell's C callbacks; a command that throws still answers.
  try {
    run(bodies_, invocation);
  } catch (const std::exception& error) {
    invocation.reject("command " + name + " failed: " + error.what());
  } catch (...) {
    invocation.reject("command " + name + " failed");
  }
  return true;
}

}  // namespace commands
