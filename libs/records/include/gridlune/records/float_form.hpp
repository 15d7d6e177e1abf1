#pragma once
// The one written form of a 64-bit float: the shortest digits that read back to the same value,
// laid out as 1.0, 12.25, 0.00001, 1e+16, 1.5e-7; NaN and the infinities as null.

#include <string>

namespace gridlune::records {

// Appends the float form of `v` ("null" when it is not finite).
void append_float(std::string& out, double v);
std::string float_form(double v);

} // namespace gridlune::records
