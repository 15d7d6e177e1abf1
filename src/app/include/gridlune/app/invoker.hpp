#pragma once
// The seam between the interface bridge and the program's command layer.
//
// The bridge hands every call of a program command (a name without the `plugin:` prefix) to a
// CommandInvoker. The command layer implements it over its dispatcher; tests use their own.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridlune::app {

// A byte buffer of the arguments that came as bytes (a binary batch body) rather than as an
// array of numbers in the argument text: the value of the argument object's member `key`.
struct ByteArgument {
  std::string key;
  std::vector<std::uint8_t> bytes;
};

// One call of a program command from a page.
struct InvokeCall {
  std::string window;  // the label of the calling window, taken from its token
  std::string command; // the command name as the page sent it
  // The argument object as the page sent it, JSON text ("{}" when it sent none). Kept as text:
  // the command layer reads it once, without a node per element of a large byte array.
  std::string args;
  // The caller takes the answer in the packed form (records/packed_answer.hpp): a batched call
  // that asked for it.
  bool packed = false;
  // Members of the argument object that came as bytes: in `args` each such member's value is the
  // placeholder {"\u0000":i} of the binary batch, and the command reads these bytes instead.
  std::vector<ByteArgument> buffers = {};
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

// The body of POST /__gl/invoke: the command's name and its argument text.
struct InvokeRequest {
  std::string cmd;
  std::string args; // "{}" when absent or null
};
// Reads {"cmd": text, "args": object|null|absent}; nullopt for anything else.
std::optional<InvokeRequest> read_invoke_request(std::string_view body);

// Knows no command at all (before the command layer is wired in).
class NoCommands final : public CommandInvoker {
public:
  bool invoke(InvokeCall, InvokeReply) override { return false; }
};

} // namespace gridlune::app
