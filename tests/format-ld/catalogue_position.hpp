#pragma once
// Finding a channel's place in the catalogue from a test.

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "format_ld/catalogue.hpp"

namespace gridlune::format_ld::test {

// The position of the `occurrence`-th channel called `name` (0 = the first); a test failure and
// 0 when there is none.
inline std::size_t position_of(std::string_view name, int occurrence = 0) {
  for (std::size_t i = 0; i < LD_CHANNEL_CATALOGUE.size(); ++i) {
    if (LD_CHANNEL_CATALOGUE[i].name == name && occurrence-- == 0)
      return i;
  }
  ADD_FAILURE() << "no channel " << name;
  return 0;
}

} // namespace gridlune::format_ld::test
