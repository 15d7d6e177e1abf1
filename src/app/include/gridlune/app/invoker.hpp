#pragma once
// The seam between the interface bridge and the program's command layer.
//
// The bridge hands every call of a program command (a name without the `plugin:` prefix) to a
// CommandInvoker. The command layer implements it over its dispatcher; tests use their own.

#include <expected>
#include <functional>
#include <string>

#include "gridlune/records/value.hpp"

namespace gridlune::app {

// One call of a program command from a page.
struct InvokeCall {
  std::string window;  // the label of the calling window, taken from its token
  std::string command; // the command name as the page sent it
  records::Value args; // the argument object ({} when the page sent none)
};

// A command's answer: its result as one JSON text ("null" for none), or its error text.
using InvokeResult = std::expected<std::string, std::string>;

// Answers one call. Called exactly once, now or later, from any thread.
using InvokeReply = std::function<void(InvokeResult)>;

class CommandInvoker {
public:
  virtual ~CommandInvoker() = default;
  // Starts the command `call.command`. False when no command has that name: `reply` is then
  // never called and the bridge answers with its not-found text. True otherwise, whatever the
  // outcome; the outcome goes through `reply`.
  virtual bool invoke(InvokeCall call, InvokeReply reply) = 0;
};

// Knows no command at all (before the command layer is wired in).
class NoCommands final : public CommandInvoker {
public:
  bool invoke(InvokeCall, InvokeReply) override { return false; }
};

} // namespace gridlune::app
