#include "gridlune/app/test_hooks.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "gridlune/app/facilities.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/records/writer.hpp"

namespace gridlune::app {
namespace {

struct CallLog {
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>, std::less<>> calls;
};

} // namespace

void install_test_hooks(Bridge& bridge) {
  auto log = std::make_shared<CallLog>();
  bridge.set_call_observer([log](std::string_view window, std::string_view command) {
    std::lock_guard lock(log->mutex);
    log->calls[std::string(window)].emplace_back(command);
  });
  bridge.add_route("GET", "test/calls", [log](std::string_view, const std::string&) {
    records::Writer w;
    w.begin_object();
    std::lock_guard lock(log->mutex);
    for (const auto& [window, commands] : log->calls) {
      w.key(window);
      w.begin_array();
      for (const auto& c : commands)
        w.string(c);
      w.end_array();
    }
    w.end_object();
    return RouteReply{200, "application/json", w.take()};
  });
  bridge.add_route("POST", "test/emit", [&bridge](std::string_view, const std::string& body) {
    auto v = records::parse_value(body);
    const records::Value* event = v ? v->find("event") : nullptr;
    if (!event || !event->is_string() || !valid_event_name(event->as_string()))
      return RouteReply{400, "application/json", "{\"err\":\"invalid event\"}"};
    std::string payload = "null";
    if (const records::Value* p = v->find("payload")) {
      records::Writer w;
      w.value(*p);
      payload = w.take();
    }
    if (const records::Value* t = v->find("target"); t && t->is_string())
      bridge.events().emit_to(t->as_string(), event->as_string(), payload);
    else
      bridge.events().emit(event->as_string(), payload);
    return RouteReply{200, "application/json", "{\"ok\":null}"};
  });
  if (const char* answer = std::getenv("GRIDLUNE_TEST_DIALOG_RESULT")) {
    const std::string path = answer;
    bridge.set_facility("dialog", [path](const FacilityCall& c) -> std::optional<InvokeResult> {
      if (c.command != "open")
        return c.command == "message" || c.command == "save" ? std::optional<InvokeResult>("null")
                                                             : std::nullopt;
      if (path.empty())
        return "null";
      records::Writer w;
      w.string(path);
      return w.take();
    });
  }
}

} // namespace gridlune::app
