// Feeds arbitrary bytes to the batch decoder as the bridge does: as a plain JSON batch and as a
// binary batch, whose calls together may never hold more bytes than the body.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "gridlune/app/batch.hpp"

namespace {

void check_calls(const std::optional<std::vector<gridlune::app::BatchCall>>& calls,
                 std::string_view body) {
  if (!calls)
    return;
  if (calls->empty() || calls->size() > gridlune::app::kMaxBatchCalls)
    __builtin_trap();
  std::size_t bytes = 0;
  for (const auto& call : *calls) {
    if (call.args.empty() || call.args.size() > body.size())
      __builtin_trap();
    for (const auto& b : call.buffers)
      bytes += b.bytes.size();
  }
  if (bytes > body.size())
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  check_calls(gridlune::app::read_batch_request(body), body);
  check_calls(gridlune::app::read_binary_batch_request(body), body);
  return 0;
}
