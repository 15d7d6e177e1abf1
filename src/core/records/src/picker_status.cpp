/*
 * Writes picker events and the simulator status as compact JSON objects.
 */
#include "gridlune/core/records/picker_status.hpp"

#include <type_traits>
#include <variant>

namespace gridlune::records {
namespace {

// Indexed by kind.index(), so the order must follow the variant's alternatives: index 1 gives
// "progress".
constexpr std::array<std::string_view, 4> kEventTypes{"ready", "progress", "complete", "removed"};

} // namespace

std::string_view IbtEvent::type() const {
  return kEventTypes[kind.index()];
}

void IbtEvent::serialize(Writer& w) const {
  w.begin_object();
  w.key("type");
  w.string(type());
  std::visit(
      [&](const auto& k) {
        // The object is already open, so these members land beside "type" and not in a nested
        // object.
        write_members(w, k);
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(k)>, Ready>)
          k.split.serialize(w);
      },
      kind);
  w.end_object();
}

std::string IbtEvent::to_json() const {
  Writer w;
  serialize(w);
  return w.take();
}

std::string IracingStatus::to_json() const {
  Writer w;
  serialize(w);
  return w.take();
}

} // namespace gridlune::records
