#pragma once
// The argument reader of the commands: one argument out of the invoke payload.
//
// The payload is one JSON object whose keys are the argument names, or raw bytes. Every failure
// comes back as the command's error text
//   "invalid args `<key>` for command `<command>`: <message>".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/records/codec.hpp"
#include "gridlune/records/value.hpp"

namespace gridlune::records {

struct InvokePayload {
  // True when the call carried raw bytes instead of a JSON value.
  bool raw = false;
  Value json;
  std::vector<std::uint8_t> bytes;

  static InvokePayload from_json(Value v) { return InvokePayload{false, std::move(v), {}}; }
  static InvokePayload from_bytes(std::vector<std::uint8_t> b) {
    return InvokePayload{true, Value{}, std::move(b)};
  }
};

// "invalid args `{key}` for command `{command}`: {message}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view message);

// The value under `key`; the error message (before wrapping) when the payload is raw bytes or,
// for a required argument, the key is missing. nullptr: an optional argument that is absent.
std::expected<const Value*, std::string> arg_value(const InvokePayload& payload,
                                                   std::string_view command, std::string_view key,
                                                   bool required);

// Reads the required argument `key` of `command` with the value reader of T.
template <class T>
std::expected<T, std::string> read_arg(const InvokePayload& payload, std::string_view command,
                                       std::string_view key) {
  auto v = arg_value(payload, command, key, true);
  if (!v)
    return std::unexpected(invalid_args(key, command, v.error()));
  auto r = from_value<T>(**v);
  if (!r)
    return std::unexpected(invalid_args(key, command, r.error()));
  return std::move(*r);
}

// An optional argument: a missing key or null gives nullopt.
template <class T>
std::expected<std::optional<T>, std::string>
read_optional_arg(const InvokePayload& payload, std::string_view command, std::string_view key) {
  auto v = arg_value(payload, command, key, false);
  if (!v)
    return std::unexpected(invalid_args(key, command, v.error()));
  if (*v == nullptr)
    return std::optional<T>{};
  auto r = from_value<std::optional<T>>(**v);
  if (!r)
    return std::unexpected(invalid_args(key, command, r.error()));
  return std::move(*r);
}

} // namespace gridlune::records
