#pragma once
// Several command calls in one HTTP exchange, and the packed form of their answers.
//
// A page that loads many large answers at once (the analysis page: a lap's bytes, dozens of
// channel series) would otherwise queue them behind the browser's few connections per host and
// spend its one thread parsing numbers out of megabytes of JSON text. The commands and their
// answers are the same; only the transport differs.
//
//   POST /__gl/batch   {"calls":[{"cmd":name,"args":{...}|null,"packed":bool}, ...]}
//
// The answer is a stream of frames, one per call, in the order the answers come (not the order
// of the calls). All integers are little-endian:
//   u32  length of the rest of the frame
//   u32  index of the call in the request
//   u8   0: the command's result, 1: its error text; then three zero bytes
//   u32  length of the JSON text
//   u32  number of packed arrays
//   per packed array: u8 kind (1: bytes, 2: float64), three zero bytes, u32 element count
//   the JSON text: the result, or the error text as a JSON string
//   the packed arrays' elements, one array after the other (1 or 8 bytes each)
//
// In the answer of a call that asked for it ("packed": true), every array of at least
// kMinPackedElements elements that holds only numbers and nulls leaves the JSON text: it stands
// there as {"\u0000": i}, i being its place among the frame's packed arrays. An array of whole
// numbers 0..255 is packed as bytes, any other as float64, a null as NaN. An answer whose text
// holds "\u0000" anywhere is left whole. A command may write its answer in that form itself
// (records/packed_answer.hpp) when the call asked for it; it then goes into its frame as it is.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/app/invoker.hpp"
#include "gridlune/records/packed_answer.hpp"

namespace gridlune::app {

inline constexpr std::size_t kMaxBatchCalls = 1024;
inline constexpr std::size_t kMinPackedElements = records::kMinPackedElements;
inline constexpr std::uint8_t kPackedBytes = records::kPackedBytes;
inline constexpr std::uint8_t kPackedFloat64 = records::kPackedFloat64;

struct BatchCall {
  std::string cmd;
  std::string args; // "{}" when absent or null
  bool packed = false;
  std::vector<ByteArgument> buffers = {}; // members of args that came as bytes (binary body)
};

// Reads {"calls":[...]} with 1 to kMaxBatchCalls calls, each {"cmd": text, "args": object|null|
// absent, "packed": bool|absent}; nullopt for anything else.
std::optional<std::vector<BatchCall>> read_batch_request(std::string_view body);

// A request whose calls carry byte buffers (a lap's bytes) may send them as bytes, with the
// Content-Type kBinaryBatchType: u32 length of the JSON text; the JSON text of the request, where
// each buffer stands as {"\u0000":i}, i being its place among the buffers that follow; then per
// buffer a u32 length and its bytes. A placeholder stands only as the whole value of a member of
// a call's "args", and each buffer is named exactly once.
//
// The calls are those of the JSON text; each buffer goes to its call as a ByteArgument under its
// member's key, and the args text keeps the placeholder. The command reads the bytes as they
// came, never as numbers written out and read back; for any other reader they are the array of
// numbers they stand for. nullopt when the body is malformed: a length beyond the body, bytes
// left over, more than kMaxBatchBuffers buffers, a placeholder anywhere else or without its
// buffer, a buffer named twice or not at all, a member that holds a buffer given twice.
inline constexpr std::string_view kBinaryBatchType = "application/x-gridlune-batch";
inline constexpr std::size_t kMaxBatchBuffers = kMaxBatchCalls;
std::optional<std::vector<BatchCall>> read_binary_batch_request(std::string_view body);

// The frame of the answer of call `index`.
std::string batch_frame(std::uint32_t index, const InvokeResult& result, bool packed);

} // namespace gridlune::app
