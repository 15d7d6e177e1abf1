/*
 * Finds one argument of a command in its payload, or builds the error text that says why there is
 * none.
 */
#include "gridlune/records/args.hpp"

namespace gridlune::records {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view message) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += message;
  return out;
}

std::expected<const Value*, std::string> arg_value(const InvokePayload& payload,
                                                   std::string_view command, std::string_view key,
                                                   bool required) {
  // This check comes before the look at `required`, so even an optional key is an error on a bytes
  // payload.
  if (payload.raw) {
    return std::unexpected("command " + std::string(command) + " expected a value for key " +
                           std::string(key) + " but the IPC call used a bytes payload");
  }
  // A key whose value is JSON null gives a pointer to that null; nullptr means that an optional
  // key is absent.
  if (const Value* v = payload.json.find(key))
    return v;
  if (!required)
    return nullptr;
  return std::unexpected("command " + std::string(command) + " missing required key " +
                         std::string(key));
}

} // namespace gridlune::records
