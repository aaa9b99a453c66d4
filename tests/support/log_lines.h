#pragma once
// What the code under test writes to GLib's structured log: the MESSAGE of each line, kept for
// the test and passed on to the default writer. GLib takes one writer per process, so there is
// one of these, shared by every thread.

#include <glib.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class LogLines {
 public:
  static LogLines& get() {
    static LogLines* lines = [] {
      auto* made = new LogLines;
      g_log_set_writer_func(
          +[](GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
            for (gsize i = 0; i < count; ++i) {
              if (std::string_view(fields[i].key) != "MESSAGE") continue;
              std::string text = fields[i].length < 0
                                     ? std::string(static_cast<const char*>(fields[i].value))
                                     : std::string(static_cast<const char*>(fields[i].value),
                                                   static_cast<std::size_t>(fields[i].length));
              auto* self = static_cast<LogLines*>(data);
              std::lock_guard lock(self->mutex_);
              self->lines_.push_back(std::move(text));
            }
            return g_log_writer_default(level, fields, count, nullptr);
          },
          made, nullptr);
      return made;
    }();
    return *lines;
  }
  // The lines that begin with `prefix`, from the last clear() on.
  std::vector<std::string> starting(std::string_view prefix) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> all() { return starting(""); }
  // Whether a line since the last clear() holds `text`.
  bool has(std::string_view text) {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(lines_, [&](const std::string& l) { return l.contains(text); });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  LogLines() = default;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace test_support
