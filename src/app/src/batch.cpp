#include "gridlune/app/batch.hpp"

#include "call_body.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "gridlune/records/packed_answer.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/records/writer.hpp"
#include "gridlune/support/byte_order.hpp"

namespace gridlune::app {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The numbers (NaN for null) of the array whose "[" stands at `open`; the offset after its "]",
// or 0 when it holds anything else (or nothing).
std::size_t numeric_array(std::string_view text, std::size_t open, std::vector<double>& values) {
  values.clear();
  const std::size_t n = text.size();
  std::size_t j = open + 1;
  const auto skip = [&] {
    while (j < n && is_space(text[j]))
      ++j;
  };
  for (;;) {
    skip();
    if (j >= n)
      return 0;
    const char c = text[j];
    if (c == 'n') {
      if (text.substr(j, 4) != "null")
        return 0;
      values.push_back(std::numeric_limits<double>::quiet_NaN());
      j += 4;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      double v = 0;
      const auto [end, ec] = std::from_chars(text.data() + j, text.data() + n, v);
      if (ec != std::errc() || !std::isfinite(v))
        return 0;
      values.push_back(v);
      j = static_cast<std::size_t>(end - text.data());
    } else {
      return 0; // "]" right away, or a string, object, array or literal inside
    }
    skip();
    if (j >= n)
      return 0;
    if (text[j] == ']')
      return j + 1;
    if (text[j] != ',')
      return 0;
    ++j;
  }
}

// The answer `text` in the packed form of records/packed_answer.hpp: each long enough array of
// numbers and nulls packed, the rest of the text as it is.
std::string pack(std::string_view text) {
  records::PackedAnswer a;
  if (text.find("\\u0000") != std::string_view::npos) {
    a.text(text);
    return a.take();
  }
  std::vector<double> values;
  std::size_t copied = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '[')
      continue;
    const std::size_t end = numeric_array(text, i, values);
    if (end == 0 || values.size() < kMinPackedElements)
      continue;
    a.text(text.substr(copied, i - copied));
    a.numbers(values);
    copied = end;
    i = end - 1;
  }
  a.text(text.substr(copied));
  return a.take();
}

// The frame of an answer in the packed form (its body after the mark is the frame's from the JSON
// text's length on); nullopt when it is too large for a frame.
std::optional<std::string> packed_frame(std::uint32_t index, bool ok, std::string_view answer) {
  const std::string_view body = answer.substr(1);
  if (8 + body.size() > 0xFFFFFFFFu)
    return std::nullopt;
  std::string frame;
  frame.reserve(12 + body.size());
  support::append_le<std::uint32_t>(frame, static_cast<std::uint32_t>(8 + body.size()));
  support::append_le<std::uint32_t>(frame, index);
  frame += static_cast<char>(ok ? 0 : 1);
  frame.append(3, '\0');
  frame += body;
  return frame;
}

// `json` as a packed answer with nothing packed.
std::string unpacked(std::string_view json) {
  records::PackedAnswer a;
  a.text(json);
  return a.take();
}

} // namespace

std::optional<std::vector<BatchCall>> read_batch_request(std::string_view body) {
  records::TextReader r(body);
  std::vector<BatchCall> calls;
  bool have_calls = false;
  const auto read_call = [&]() -> bool {
    if (calls.size() >= kMaxBatchCalls || r.peek() != '{' || !r.enter())
      return false;
    BatchCall call;
    bool have_packed = false;
    const auto packed_member = [&](std::string_view key) {
      if (key == "packed" && !have_packed) {
        have_packed = true;
        return r.read_bool(call.packed);
      }
      return false; // nothing else belongs in a call
    };
    if (!read_call_members(r, body, call.cmd, call.args, packed_member))
      return false;
    r.leave();
    calls.push_back(std::move(call));
    return true;
  };
  if (r.peek() != '{' || !r.enter())
    return std::nullopt;
  const bool ok = r.members([&](std::string_view key) {
    if (key != "calls" || have_calls || !r.colon())
      return false;
    have_calls = true;
    if (r.peek() != '[' || !r.enter())
      return false;
    if (!r.elements(read_call) || !r.end_array())
      return false;
    r.leave();
    return true;
  });
  if (!ok || !r.end_object() || !r.finish() || !have_calls || calls.empty())
    return std::nullopt;
  return calls;
}

namespace {

// A quote inside a JSON string is always escaped, so the placeholder's opening can only be the
// start of an object whose first key is "\u0000".
constexpr std::string_view kPlaceholderOpen = "{\"\\u0000\":";

std::size_t placeholders_in(std::string_view json) {
  std::size_t n = 0;
  for (std::size_t at = json.find(kPlaceholderOpen); at != std::string_view::npos;
       at = json.find(kPlaceholderOpen, at + kPlaceholderOpen.size()))
    ++n;
  return n;
}

// Copies the buffers that the members of `call.args` name into `call.buffers`, the args text
// keeping the placeholders; counts them in `named`. False when a placeholder is malformed,
// names a buffer that is not there or already taken, or a member holding one is given twice.
bool take_buffers(BatchCall& call, const std::vector<std::string_view>& buffers,
                  std::vector<bool>& used, std::size_t& named) {
  const std::string_view args = call.args;
  if (args.find(kPlaceholderOpen) == std::string_view::npos)
    return true;
  records::TextReader r(args);
  if (r.peek() != '{' || !r.enter())
    return false;
  std::vector<std::string> keys; // of the other members, to find a buffer's key given twice
  std::unordered_set<std::string> buffer_keys;
  const bool ok = r.members([&](std::string_view key) {
    if (!r.colon())
      return false;
    r.peek();
    const std::size_t at = r.offset();
    if (!args.substr(at).starts_with(kPlaceholderOpen)) {
      keys.emplace_back(key);
      return r.skip_value();
    }
    std::size_t j = at + kPlaceholderOpen.size();
    std::size_t index = 0;
    const auto [end, ec] = std::from_chars(args.data() + j, args.data() + args.size(), index);
    j = static_cast<std::size_t>(end - args.data());
    if (ec != std::errc() || j >= args.size() || args[j] != '}' || index >= buffers.size() ||
        used[index])
      return false;
    if (!buffer_keys.emplace(key).second)
      return false;
    used[index] = true;
    ++named;
    const std::string_view bytes = buffers[index];
    call.buffers.push_back(
        ByteArgument{std::string(key), std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    return r.skip_value();
  });
  if (!ok || !r.end_object())
    return false;
  return std::none_of(keys.begin(), keys.end(),
                      [&](const std::string& key) { return buffer_keys.contains(key); });
}

} // namespace

std::optional<std::vector<BatchCall>> read_binary_batch_request(std::string_view body) {
  const auto u32_at = [&](std::size_t at) -> std::optional<std::uint32_t> {
    if (body.size() < 4 || at > body.size() - 4)
      return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | static_cast<unsigned char>(body[at + static_cast<std::size_t>(i)]);
    return v;
  };
  const auto json_length = u32_at(0);
  if (!json_length || *json_length > body.size() - 4)
    return std::nullopt;
  const std::string_view json = body.substr(4, *json_length);
  std::vector<std::string_view> buffers;
  for (std::size_t at = 4 + json.size(); at < body.size();) {
    const auto n = u32_at(at);
    if (!n || *n > body.size() - at - 4 || buffers.size() >= kMaxBatchBuffers)
      return std::nullopt;
    buffers.push_back(body.substr(at + 4, *n));
    at += 4 + static_cast<std::size_t>(*n);
  }
  auto calls = read_batch_request(json);
  if (!calls)
    return std::nullopt;
  std::vector<bool> used(buffers.size(), false);
  std::size_t named = 0;
  for (auto& call : *calls)
    if (!take_buffers(call, buffers, used, named))
      return std::nullopt;
  // Every placeholder of the text was the value of a member of some call's arguments, and every
  // buffer was named by one.
  if (named != buffers.size() || placeholders_in(json) != named)
    return std::nullopt;
  return calls;
}

std::string batch_frame(std::uint32_t index, const InvokeResult& result, bool packed) {
  std::string answer;
  if (!result) {
    records::Writer w;
    w.string(result.error());
    answer = unpacked(w.take());
  } else {
    const std::string_view text = result->empty() ? std::string_view("null") : *result;
    if (!packed)
      answer = unpacked(text);
    else if (records::is_packed_answer(text))
      answer = text;
    else
      answer = pack(text);
  }
  if (auto frame = packed_frame(index, result.has_value(), answer))
    return std::move(*frame);
  return batch_frame(index, std::unexpected(std::string("the answer is too large")), false);
}

} // namespace gridlune::app
