#pragma once
// What the commands need of the desktop shell: its windows (known by label) and its event
// channel to the interface. The shell implements it; RecordingShell stands in where there are no
// windows (the inspector, tests).

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/platform/event_sink.hpp"

namespace gridlune::commands {

inline constexpr std::string_view kMainWindow = "main";

// Events go to every window of the interface (EventSink::emit). Window operations on a label
// that names no window do nothing; their failures are ignored.
class Shell : public platform::EventSink {
public:
  // Shows the window, unminimizes it and gives it the focus, in this order.
  virtual void show_window(std::string_view label) = 0;
  virtual void hide_window(std::string_view label) = 0;
  // Ends the event loop and then the process with `code`.
  virtual void exit(int code) = 0;
};

// A shell without windows: keeps what it is asked to do, for tests and the inspector.
class RecordingShell final : public Shell {
public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  void emit(std::string_view name, std::string_view payload) override;
  void show_window(std::string_view label) override;
  void hide_window(std::string_view label) override;
  void exit(int code) override;

  std::vector<Event> events() const;
  // Window operations in order, as "show:main", "hide:main".
  std::vector<std::string> window_calls() const;
  std::optional<int> exit_code() const;

private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::vector<std::string> window_calls_;
  std::optional<int> exit_code_;
};

} // namespace gridlune::commands
