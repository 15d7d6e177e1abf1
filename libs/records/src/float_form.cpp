/*
 * Writes a double as JSON text with the fewest digits that read back as the same value, in plain
 * or exponent notation depending on its size. Values that are not finite become null.
 */
#include "gridlune/records/float_form.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace gridlune::records {

void append_float(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss, so -0.0
  // keeps its minus.
  if (std::signbit(v))
    out += '-';
  v = std::fabs(v);
  if (v == 0.0) {
    out += "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e[+-]x.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* e = buf;
  while (e < res.ptr && *e != 'e')
    ++e;
  char digits[32];
  int n = 0;
  for (const char* p = buf; p < e; ++p)
    if (*p != '.')
      digits[n++] = *p;
  while (n > 1 && digits[n - 1] == '0')
    --n; // to_chars gives none, but stay safe
  int exp10 = 0;
  const char* x = e + 1;
  if (x < res.ptr && *x == '+')
    ++x;
  std::from_chars(x, res.ptr, exp10);
  // 1234.5 arrives as 1.2345e+03, so the digits are 12345, n is 5 and k is 4: the decimal point
  // belongs after the fourth digit.
  const int k = exp10 + 1; // value = 0.d1..dn x 10^k

  // Whole numbers: 100 has the single digit 1 and k = 3, so two zeros and ".0" follow it.
  if (n <= k && k <= 16) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(k - n), '0');
    out += ".0";
  } else if (1 <= k && k < n && k <= 16) {
    out.append(digits, static_cast<std::size_t>(k));
    out += '.';
    out.append(digits + k, static_cast<std::size_t>(n - k));
  } else if (-4 <= k && k <= 0) {
    // 0.00012 has the digits 12 and k = -3, so three zeros go between the point and the digits.
    out += "0.";
    out.append(static_cast<std::size_t>(-k), '0');
    out.append(digits, static_cast<std::size_t>(n));
  } else {
    // 1e16 has k = 17 and is written 1e+16; 1.5e-7 has k = -6 and is written 1.5e-7.
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out += 'e';
    out += (k - 1 < 0) ? '-' : '+';
    char eb[8];
    const auto er = std::to_chars(eb, eb + sizeof eb, std::abs(k - 1));
    out.append(eb, er.ptr);
  }
}

std::string float_form(double v) {
  std::string s;
  append_float(s, v);
  return s;
}

} // namespace gridlune::records
