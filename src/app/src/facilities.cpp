/*
 * Answers the page's facility commands, such as event, window or dialog calls. install_facilities
 * registers a lambda per facility name, and each hands its call to a handler that compares the
 * command text, reads the arguments and returns JSON text or an error. An empty optional means
 * that the handler doesn't know the command, while window and webview commands without a case of
 * their own get null. The handlers keep no state: events, window tokens and configuration belong
 * to the Bridge, desktop work to the ShellHost.
 */
#include "gridlune/app/facilities.hpp"

#include <algorithm>

#include "gridlune/records/writer.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::app {
namespace {

using records::Value;

// Results travel as JSON text, as the bare "null" and "true" answers show, so a plain string has
// to pass through the writer before it can be returned.
std::string json_text(std::string_view s) {
  records::Writer w;
  w.string(s);
  return w.take();
}

std::string json_of(const Value& v) {
  records::Writer w;
  w.value(v);
  return w.take();
}

// Gives null both for an absent key and for a value that isn't a string, so callers need one test.
// The pointer reaches into args and lasts only as long as that value does.
const std::string* string_arg(const Value& args, std::string_view key) {
  const Value* v = args.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

InvokeResult missing(std::string_view command, std::string_view key) {
  return std::unexpected("invalid args `" + std::string(key) + "` for command `" +
                         std::string(command) + "`: missing or of the wrong type");
}

// Accepts 1 to 64 characters from ASCII letters, digits and - / : _, so "track:a/1" passes while
// an empty text, "a b" or a name of 65 characters fails. Event names use the same rule through
// valid_event_name, so a change here moves both.
bool valid_label(std::string_view label) {
  return !label.empty() && label.size() <= 64 &&
         std::all_of(label.begin(), label.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '/' || c == ':' || c == '_';
         });
}

// The window's address: our origin, the page path, and the token in the fragment.
std::string window_url(const Bridge& bridge, std::string_view page, std::string_view token) {
  std::string path(page.empty() ? std::string_view("/") : page);
  if (path.find("://") != std::string::npos)
    path = "/"; // only our own pages open in our windows
  if (path.front() != '/')
    path.insert(path.begin(), '/');
  // A page that already has a fragment gets the token appended to it: "/a" gives "/a#gl=T", while
  // "/a#tab" gives "/a#tab&gl=T".
  const auto hash = path.find('#');
  path += hash == std::string::npos ? "#gl=" : "&gl=";
  return bridge.origin() + path + std::string(token);
}

std::optional<InvokeResult> event_facility(Bridge& bridge, const FacilityCall& c) {
  const std::string* event = string_arg(c.args, "event");
  if (c.command == "listen") {
    if (!event || !valid_event_name(*event))
      return missing(c.command, "event");
    return std::to_string(bridge.events().listen(c.window, *event));
  }
  if (c.command == "unlisten") {
    const Value* id = c.args.find("eventId");
    if (!event || !id || id->kind() != Value::Kind::Unsigned)
      return missing(c.command, "eventId");
    bridge.events().unlisten(c.window, *event, id->as_unsigned());
    return "null";
  }
  if (c.command == "emit" || c.command == "emit_to") {
    if (!event || !valid_event_name(*event))
      return missing(c.command, "event");
    const Value* payload = c.args.find("payload");
    const std::string text = payload ? json_of(*payload) : "null";
    if (c.command == "emit") {
      bridge.events().emit(*event, text);
      return "null";
    }
    const Value* target = c.args.find("target");
    const std::string* label = nullptr;
    // The target may be a plain label or an object with a label, so "main" and {"label": "main"}
    // reach the same window. An object whose label isn't a string ends in the missing error.
    if (target && target->is_string())
      label = &target->as_string();
    else if (target)
      label = string_arg(*target, "label");
    if (!label)
      return missing(c.command, "target");
    bridge.events().emit_to(*label, *event, text);
    return "null";
  }
  return std::nullopt;
}

std::optional<InvokeResult> app_facility(const Bridge& bridge, const FacilityCall& c) {
  const AppContext& ctx = bridge.context();
  if (c.command == "version" || c.command == "shell_version")
    return json_text(ctx.identity.version);
  if (c.command == "name")
    return json_text(ctx.identity.product_name);
  if (c.command == "identifier")
    return json_text(ctx.identity.identifier);
  if (c.command == "bundle_type" || c.command == "register_listener" ||
      c.command == "remove_listener")
    return "null";
  if (c.command == "supports_multiple_windows")
    return "true";
  return std::nullopt;
}

std::optional<InvokeResult> window_facility(Bridge& bridge, ShellHost& host,
                                            const FacilityCall& c) {
  // The host goes first: whatever it answers is final, and the fixed answers below are used only
  // when it returns an empty optional.
  if (auto native = host.window_command(c.window, c.command, c.args))
    return native;
  if (c.command == "get_all_windows") {
    // Without a desktop a window is open while its page is: the main window always, any other
    // while its event stream is connected (a closed browser tab then no longer counts).
    records::Writer w;
    w.begin_array();
    for (const std::string& label : bridge.windows().labels())
      if (label == kMainWindowLabel || bridge.events().attached(label))
        w.string(label);
    w.end_array();
    return w.take();
  }
  if (c.command.starts_with("is_"))
    return c.command == "is_visible" || c.command == "is_enabled" || c.command == "is_closable" ||
                   c.command == "is_resizable" || c.command == "is_maximizable" ||
                   c.command == "is_minimizable"
               ? "true"
               : "false";
  if (c.command == "title") {
    const WindowConfig* w = bridge.context().window(c.window);
    return json_text(w ? w->title : std::string());
  }
  if (c.command == "scale_factor")
    return "1";
  // Reached by commands such as set_focus or close and also by unknown names, so this handler
  // never reports a command as unknown.
  return "null";
}

std::optional<InvokeResult> webview_facility(Bridge& bridge, ShellHost& host,
                                             const FacilityCall& c) {
  if (c.command != "create_webview_window") {
    if (c.command == "get_all_webviews") {
      records::Writer w;
      w.begin_array();
      for (const std::string& label : bridge.windows().labels())
        w.string(label);
      w.end_array();
      return w.take();
    }
    return "null";
  }
  const Value* options = c.args.find("options");
  const std::string* label = options ? string_arg(*options, "label") : nullptr;
  if (!label || !valid_label(*label))
    return missing(c.command, "options.label");
  if (*label == kMainWindowLabel)
    return std::unexpected("a window with label `" + *label + "` already exists");
  const std::string* page = string_arg(*options, "url");
  const std::string address = window_url(bridge, page ? *page : "/", "");
  // Built with an empty token, the address ends in "#gl=" or "&gl=". Cutting one character before
  // the last "gl=" leaves the bare address, so "/a#gl=" becomes "/a" and "/a#tab&gl=" becomes
  // "/a#tab". The search runs from the end because the page may contain "gl=" itself.
  const std::string without_token = address.substr(0, address.rfind("gl=") - 1);
  // The host receives the token as a function, so one is issued only if the host asks for it.
  // label points into c.args, so the function may be called only while this command is running.
  GL_TRY_RETURN(native, host.open_window(*label, without_token, *options, [&bridge, label] {
    return bridge.windows().issue(*label);
  }));
  if (*native) {
    records::Writer w;
    w.begin_object();
    w.key("label");
    w.string(*label);
    w.key("native");
    w.boolean(true);
    w.end_object();
    return w.take();
  }
  // The host opened no window of its own, so the page gets the full address, token included,
  // instead of the native mark.
  const std::string token = bridge.windows().issue(*label);
  records::Writer w;
  w.begin_object();
  w.key("label");
  w.string(*label);
  w.key("url");
  w.string(window_url(bridge, page ? *page : "/", token));
  w.end_object();
  return w.take();
}

std::optional<InvokeResult> dialog_facility(ShellHost& host, const FacilityCall& c) {
  if (c.command == "open") {
    const Value* options = c.args.find("options");
    const std::string* title = options ? string_arg(*options, "title") : nullptr;
    const std::string* start = options ? string_arg(*options, "defaultPath") : nullptr;
    // Two layers are unwrapped: a failure leaves through the macro, and an empty inner optional,
    // meaning no folder was picked, becomes null. A title or start path left out is passed as an
    // empty text.
    GL_TRY_RETURN(picked, host.pick_directory(title ? *title : "", start ? *start : ""));
    return *picked ? json_text(**picked) : std::string("null");
  }
  if (c.command == "message" || c.command == "save")
    return "null";
  return std::nullopt;
}

std::optional<InvokeResult> process_facility(ShellHost& host, const FacilityCall& c) {
  if (c.command == "exit") {
    const Value* code = c.args.find("code");
    int value = 0;
    // Clamped before the cast, so 300 becomes 255 and a huge 64-bit number can't turn into an
    // unrelated int. A missing code or one of another kind exits with 0.
    if (code && code->kind() == Value::Kind::Unsigned)
      value = static_cast<int>(std::min<std::uint64_t>(code->as_unsigned(), 255));
    host.exit(value);
    return "null";
  }
  if (c.command == "restart") {
    GL_TRY_RETURN(r, host.restart());
    return "null";
  }
  return std::nullopt;
}

std::optional<InvokeResult> opener_facility(const Bridge& bridge, ShellHost& host,
                                            const FacilityCall& c) {
  // reveal_item_in_dir is known but fails with a text, while any other name returns an empty
  // optional, which marks it as unknown.
  if (c.command != "open_url")
    return c.command == "reveal_item_in_dir"
               ? std::optional<InvokeResult>(std::unexpected(std::string("not supported")))
               : std::nullopt;
  const std::string* url = string_arg(c.args, "url");
  if (!url)
    return missing(c.command, "url");
  GL_RETURN_IF_ERROR(check_opener_url(bridge.context().permissions, *url));
  GL_RETURN_IF_ERROR(host.open_url(*url));
  return "null";
}

} // namespace

bool valid_event_name(std::string_view name) {
  return valid_label(name);
}

// The lambdas hold references to bridge and host, so both must outlive every call the bridge may
// still make through them.
void install_facilities(Bridge& bridge, ShellHost& host) {
  bridge.set_facility("event",
                      [&bridge](const FacilityCall& c) { return event_facility(bridge, c); });
  bridge.set_facility("app", [&bridge](const FacilityCall& c) { return app_facility(bridge, c); });
  bridge.set_facility("window", [&bridge, &host](const FacilityCall& c) {
    return window_facility(bridge, host, c);
  });
  bridge.set_facility("webview", [&bridge, &host](const FacilityCall& c) {
    return webview_facility(bridge, host, c);
  });
  bridge.set_facility("dialog",
                      [&host](const FacilityCall& c) { return dialog_facility(host, c); });
  bridge.set_facility("process",
                      [&host](const FacilityCall& c) { return process_facility(host, c); });
  bridge.set_facility("opener", [&bridge, &host](const FacilityCall& c) {
    return opener_facility(bridge, host, c);
  });
  // The updater downloads for minutes: the command layer runs it and answers when it is done.
  bridge.set_command_facility("updater");
}

} // namespace gridlune::app
