/*
 * Reads an invoke body of the form {"cmd": "name", "args": {...}} into an InvokeRequest.
 * read_call_members walks the members and hands other keys to a callback, and read_invoke_request
 * refuses those as well as text after the object.
 */
#include "gridlune/app/invoker.hpp"

#include "call_body.hpp"

#include "gridlune/records/text_reader.hpp"

namespace gridlune::app {

bool read_call_members(records::TextReader& r, std::string_view body, std::string& cmd,
                       std::string& args, const std::function<bool(std::string_view)>& other) {
  bool have_cmd = false;
  bool have_args = false;
  const bool ok = r.members([&](std::string_view key) {
    if (!r.colon())
      return false;
    // A second cmd isn't taken here but falls through to other, so a duplicate can't replace the
    // first.
    if (key == "cmd" && !have_cmd) {
      have_cmd = true;
      return r.read_string(cmd, "a command name");
    }
    if (key == "args" && !have_args) {
      have_args = true;
      const int next = r.peek();
      if (next != '{' && next != 'n')
        return false; // only an object, or null
      const std::size_t start = r.offset();
      if (!r.skip_value())
        return false;
      // The arguments are kept as raw text and not parsed into values; null and a missing member
      // both become "{}".
      const std::string_view text = body.substr(start, r.offset() - start);
      args = text == "null" ? "{}" : std::string(text);
      return true;
    }
    return other(key);
  });
  if (!ok || !r.end_object() || !have_cmd)
    return false;
  if (!have_args)
    args = "{}";
  return true;
}

std::optional<InvokeRequest> read_invoke_request(std::string_view body) {
  records::TextReader r(body);
  if (r.peek() != '{' || !r.enter())
    return std::nullopt;
  InvokeRequest request;
  // Nothing else belongs in the body.
  const auto nothing_else = [](std::string_view) { return false; };
  if (!read_call_members(r, body, request.cmd, request.args, nothing_else) || !r.finish())
    return std::nullopt;
  return request;
}

} // namespace gridlune::app
