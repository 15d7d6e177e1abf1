/*
 * Reads typed values out of one frame's bytes, guided by the variable headers. A lookup by name
 * resolves to an index and then takes the same path as a lookup by index: locate checks the header
 * against the frame and yields a type and a pointer, and one of three converters reads the bytes
 * there. The converters do no checks of their own, so an Element must come from locate. Its
 * pointer refers into the view's data and is valid only as long as that is.
 */
#include "irsdk/frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gridlune/support/byte_order.hpp"
#include "gridlune/support/propagate.hpp"
#include "gridlune/support/saturating.hpp"
#include "irsdk/layout.hpp"

namespace gridlune::irsdk {

using telemetry_layout::kBitField;
using telemetry_layout::kBool;
using telemetry_layout::kChar;
using telemetry_layout::kFloat;
using telemetry_layout::kInt;

namespace {

std::int32_t load_i32(const std::uint8_t* p) noexcept {
  return support::load_le<std::int32_t>(p);
}

struct Element {
  std::int32_t type = 0;
  const std::uint8_t* p = nullptr;
};

// Finds one array entry, refusing whatever would read outside the frame. A view without variables
// counts as an empty list, so any index is out of bounds.
std::expected<Element, IrsdkError> locate(const FrameView& view, std::size_t index,
                                          std::uint32_t entry) {
  const std::size_t n = view.vars != nullptr ? view.vars->size() : 0;
  if (index >= n)
    return std::unexpected(IrsdkError::index_out_of_bounds(static_cast<std::int64_t>(index),
                                                           static_cast<std::int64_t>(n)));
  const IrsdkVarHeader& h = (*view.vars)[index];
  if (h.offset < 0)
    return std::unexpected(IrsdkError::invalid_layout("负变量偏移"));
  if (h.count < 0)
    return std::unexpected(IrsdkError::invalid_layout("负数组长度"));
  if (static_cast<std::int64_t>(entry) >= h.count)
    return std::unexpected(IrsdkError::entry_out_of_bounds(entry, h.count));
  // A width of 0 marks a type that cannot be read; stopping here keeps it out of the converters,
  // whose default branch reads 8 bytes.
  const std::int64_t width = sdk_type_width(h.type);
  if (width == 0)
    return std::unexpected(IrsdkError::invalid_layout("未定义变量类型"));
  // Computed in 64 bits so that a large offset or entry cannot wrap past the length check. With
  // offset 100, width 4 and entry 2 the value spans bytes 108 to 112, so the frame needs at least
  // 112 bytes.
  const std::int64_t position = static_cast<std::int64_t>(h.offset) + entry * width;
  const std::int64_t end = position + width;
  const auto len = static_cast<std::int64_t>(view.data.size());
  if (end > len)
    return std::unexpected(IrsdkError::buffer_too_short(end, len));
  return Element{h.type, view.data.data() + position};
}

// Keeps the stored type: a bit field stays unsigned and a char is signed, so byte 0xFF gives -1.
VarValue decode(const Element& e) noexcept {
  switch (e.type) {
  case kChar:
    return static_cast<std::int8_t>(e.p[0]);
  case kBool:
    return e.p[0] != 0;
  case kInt:
    return load_i32(e.p);
  case kBitField:
    return static_cast<std::uint32_t>(load_i32(e.p));
  // Copied rather than read through a float pointer, since nothing guarantees that the offset is
  // aligned for one.
  case kFloat: {
    float f;
    std::memcpy(&f, e.p, 4);
    return f;
  }
  default: {
    double d;
    std::memcpy(&d, e.p, 8);
    return d;
  }
  }
}

// Differs from decode in two cases: a bool gives its raw byte, so a stored 2 stays 2, and a bit
// field with the top bit set comes out negative (0x80000000 becomes -2147483648).
std::int32_t to_int(const Element& e) noexcept {
  switch (e.type) {
  case kChar:
    return static_cast<std::int8_t>(e.p[0]);
  case kBool:
    return e.p[0];
  case kInt:
  case kBitField:
    return load_i32(e.p);
  case kFloat: {
    float f;
    std::memcpy(&f, e.p, 4);
    // A plain cast of a float outside the int32 range would be undefined behaviour.
    return support::saturating_cast<std::int32_t>(f);
  }
  default: {
    double d;
    std::memcpy(&d, e.p, 8);
    return support::saturating_cast<std::int32_t>(d);
  }
  }
}

// Integers are true when non-zero, but floating-point values only from 1.0 up: an int of -1 is
// true, while 0.5, -1.0 and NaN are false.
bool to_bool(const Element& e) noexcept {
  switch (e.type) {
  case kChar:
  case kBool:
    return e.p[0] != 0;
  case kInt:
  case kBitField:
    return load_i32(e.p) != 0;
  case kFloat: {
    float f;
    std::memcpy(&f, e.p, 4);
    return f >= 1.0f;
  }
  default: {
    double d;
    std::memcpy(&d, e.p, 8);
    return d >= 1.0;
  }
  }
}

// Takes the return type from the reader passed in, so the reader's own errors come back unchanged.
// A view without variables reports the name as not found.
template <class F>
auto by_name(const FrameView& view, std::string_view name, std::uint32_t entry, F read)
    -> decltype(read(view, std::size_t{}, entry)) {
  const auto index = view.vars != nullptr ? view.vars->find(name) : std::nullopt;
  if (!index)
    return std::unexpected(IrsdkError::var_not_found(std::string(name)));
  return read(view, *index, entry);
}

} // namespace

std::expected<std::int32_t, IrsdkError> get_int_at(const FrameView& view, std::size_t index,
                                                   std::uint32_t entry) {
  GL_TRY_RETURN(e, locate(view, index, entry));
  return to_int(*e);
}

std::expected<bool, IrsdkError> get_bool_at(const FrameView& view, std::size_t index,
                                            std::uint32_t entry) {
  GL_TRY_RETURN(e, locate(view, index, entry));
  return to_bool(*e);
}

std::expected<VarValue, IrsdkError> get_value_at(const FrameView& view, std::size_t index,
                                                 std::uint32_t entry) {
  GL_TRY_RETURN(e, locate(view, index, entry));
  return decode(*e);
}

std::expected<std::int32_t, IrsdkError> get_int(const FrameView& view, std::string_view name,
                                                std::uint32_t entry) {
  return by_name(view, name, entry, get_int_at);
}

std::expected<bool, IrsdkError> get_bool(const FrameView& view, std::string_view name,
                                         std::uint32_t entry) {
  return by_name(view, name, entry, get_bool_at);
}

std::expected<VarValue, IrsdkError> get_value(const FrameView& view, std::string_view name,
                                              std::uint32_t entry) {
  return by_name(view, name, entry, get_value_at);
}

// Tells how many entries of a variable can be listed from this frame; an array that runs past the
// end is cut to the entries that fit whole.
std::int64_t listed_entries(const FrameView& view, std::size_t index) noexcept {
  if (view.vars == nullptr || index >= view.vars->size())
    return 0;
  const IrsdkVarHeader& h = (*view.vars)[index];
  // A single value counts as one entry whatever its type, offset or the frame length, so reading
  // it can still return an error.
  if (h.count == 1)
    return 1;
  if (h.count <= 0)
    return 0;
  const std::int64_t width = sdk_type_width(h.type);
  const auto len = static_cast<std::int64_t>(view.data.size());
  // The zero width must be caught before the division below.
  if (width == 0 || h.offset < 0 || h.offset >= len)
    return 0;
  // With count 6, width 4 and 18 bytes left after the offset, 4 whole entries fit and the last 2
  // bytes are ignored.
  return std::min<std::int64_t>(h.count, (len - h.offset) / width);
}

// The types decode returns all convert to double without loss; a bool becomes 0 or 1.
double value_as_double(const VarValue& v) noexcept {
  return std::visit([](auto x) { return static_cast<double>(x); }, v);
}

} // namespace gridlune::irsdk
