/*
 * Writes and reads pending parts, singly or as a queue, through the shared JSON codec.
 */
#include "gridlune/core/records/upload_queue.hpp"

namespace gridlune::records {

std::expected<std::string, std::string> PendingPart::serialize() const {
  return records::to_json(*this);
}

std::expected<std::string, std::string>
PendingPart::write_queue(std::span<const PendingPart> parts) {
  Writer w;
  w.begin_array();
  for (const auto& p : parts) {
    write(w, p);
    // Tested after each part: one path without UTF-8 text must discard the whole output, so that
    // no partial queue reaches the caller.
    if (w.failed())
      return std::unexpected(w.error());
  }
  w.end_array();
  return w.take();
}

std::expected<std::vector<PendingPart>, std::string>
PendingPart::read_queue(std::string_view text) {
  return records::from_json<std::vector<PendingPart>>(text);
}

std::expected<PendingPart, std::string> PendingPart::from_json(std::string_view text) {
  return records::from_json<PendingPart>(text);
}

} // namespace gridlune::records
