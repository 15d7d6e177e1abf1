/*
 * Writes the full configuration as compact JSON and a patch in the indented layout, and reads
 * patches and close choices back from parsed values or command payloads, patches also from text.
 */
#include "gridlune/core/records/config.hpp"

namespace gridlune::records {
namespace {
constexpr std::string_view kSetConfig = "set_config";
constexpr std::string_view kHandleCloseChoice = "handle_close_choice";
} // namespace

std::string AppConfig::to_json() const {
  Writer w;
  write(w, *this);
  return w.take();
}

std::string AppConfigPatch::serialize() const {
  // Indented because config.json has this layout; the record table marks the patch the same way.
  Writer w(Layout::Indented);
  write(w, *this);
  return w.take();
}

std::expected<AppConfigPatch, std::string> AppConfigPatch::from_json(std::string_view text) {
  return records::from_json<AppConfigPatch>(text);
}

std::expected<AppConfigPatch, std::string> AppConfigPatch::from_value(const Value& v) {
  return records::from_value<AppConfigPatch>(v);
}

std::expected<AppConfigPatch, std::string> AppConfigPatch::from_args(const InvokePayload& payload) {
  // Asks for the argument "config" of the command, where from_value() takes the patch itself.
  return read_arg<AppConfigPatch>(payload, kSetConfig, "config");
}

std::expected<CloseChoice, std::string> close_choice_from_value(const Value& v) {
  return records::from_value<CloseChoice>(v);
}

std::expected<CloseChoice, std::string> close_choice_from_args(const InvokePayload& payload) {
  return read_arg<CloseChoice>(payload, kHandleCloseChoice, "choice");
}

} // namespace gridlune::records
