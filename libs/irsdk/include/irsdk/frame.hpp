#pragma once
// One frame of the simulator's variables and the typed reads over it.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "irsdk/error.hpp"
#include "irsdk/var_list.hpp"

namespace gridlune::irsdk {

// A consistent copy of one frame buffer.
struct IrsdkFrame {
  std::vector<std::uint8_t> data; // bufLen bytes
  std::int32_t buffer_index = 0;  // 0..3
  std::int32_t tick = 0;          // the buffer's tick count
};

// A frame's bytes with the variable layout they follow.
struct FrameView {
  std::span<const std::uint8_t> data;
  const VarList* vars = nullptr;
};

// Reads by variable index. Checks, in order: index < number of headers (IndexOutOfBounds),
// offset ≥ 0 ("负变量偏移") and count ≥ 0 ("负数组长度"), entry < count (EntryOutOfBounds),
// type 0..5 ("未定义变量类型"), the element inside the frame (BufferTooShort).
//
// get_int: char as a signed byte, bool as the byte, int and bitField as stored; float and
// double truncated toward zero and saturated to the i32 range, NaN 0.
std::expected<std::int32_t, IrsdkError> get_int_at(const FrameView& view, std::size_t index,
                                                   std::uint32_t entry);
// get_bool: char, bool, int and bitField ≠ 0; float and double ≥ 1.0 (NaN false).
std::expected<bool, IrsdkError> get_bool_at(const FrameView& view, std::size_t index,
                                            std::uint32_t entry);
// The element as it is stored: char a signed byte, bool, int, bitField as unsigned bits, float,
// double.
using VarValue = std::variant<std::int8_t, bool, std::int32_t, std::uint32_t, float, double>;
std::expected<VarValue, IrsdkError> get_value_at(const FrameView& view, std::size_t index,
                                                 std::uint32_t entry);

// How many entries of the variable at `index` to list for one frame: 1 for a variable of count
// 1 (its value or its error), else its count cut to the entries the frame's bytes can hold, so
// a header claiming a huge count is never walked entry by entry past the frame. 0 for a
// negative count or an index out of range.
std::int64_t listed_entries(const FrameView& view, std::size_t index) noexcept;

// The same by name: VarNotFound (carrying the name) when no variable has it.
std::expected<std::int32_t, IrsdkError> get_int(const FrameView& view, std::string_view name,
                                                std::uint32_t entry = 0);
std::expected<bool, IrsdkError> get_bool(const FrameView& view, std::string_view name,
                                         std::uint32_t entry = 0);
std::expected<VarValue, IrsdkError> get_value(const FrameView& view, std::string_view name,
                                              std::uint32_t entry = 0);

// A value as a double (bool 0 or 1).
double value_as_double(const VarValue& v) noexcept;

} // namespace gridlune::irsdk
