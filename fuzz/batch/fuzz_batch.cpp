// Feeds arbitrary bytes to the batch decoder as the bridge does: a binary batch is expanded to
// its JSON text (which may never grow beyond a fixed multiple of the body), then read as calls;
// the same bytes are also read as a plain JSON batch.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gridlune/app/batch.hpp"

namespace {

void check_calls(std::string_view text) {
  const auto calls = gridlune::app::read_batch_request(text);
  if (!calls)
    return;
  if (calls->empty() || calls->size() > gridlune::app::kMaxBatchCalls)
    __builtin_trap();
  for (const auto& call : *calls)
    if (call.args.empty() || call.args.size() > text.size())
      __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  check_calls(body);
  const auto expanded = gridlune::app::expand_binary_batch(body);
  if (!expanded)
    return 0;
  // Each byte of a buffer becomes at most four characters ("255,"), each buffer two more.
  if (expanded->size() > 4 * size + 2)
    __builtin_trap();
  check_calls(*expanded);
  return 0;
}
