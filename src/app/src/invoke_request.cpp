#include "gridlune/app/invoker.hpp"

#include "gridlune/records/text_reader.hpp"

namespace gridlune::app {

std::optional<InvokeRequest> read_invoke_request(std::string_view body) {
  records::TextReader r(body);
  if (r.peek() != '{' || !r.enter())
    return std::nullopt;
  InvokeRequest request;
  bool have_cmd = false;
  bool have_args = false;
  const bool ok = r.members([&](std::string_view key) {
    if (!r.colon())
      return false;
    if (key == "cmd" && !have_cmd) {
      have_cmd = true;
      return r.read_string(request.cmd, "a command name");
    }
    if (key == "args" && !have_args) {
      have_args = true;
      const int next = r.peek();
      if (next != '{' && next != 'n')
        return false; // only an object, or null
      const std::size_t start = r.offset();
      if (!r.skip_value())
        return false;
      const std::string_view text = body.substr(start, r.offset() - start);
      request.args = text == "null" ? "{}" : std::string(text);
      return true;
    }
    return false; // nothing else belongs in the body
  });
  if (!ok || !r.end_object() || !r.finish() || !have_cmd)
    return std::nullopt;
  if (!have_args)
    request.args = "{}";
  return request;
}

} // namespace gridlune::app
