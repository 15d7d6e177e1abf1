#include "gridlune/platform/owned_handle.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace gridlune::platform {
namespace {

// Handles are small numbers; closing one notes it.
std::vector<int> g_closed;
struct NumberTraits {
  using Handle = int;
  static constexpr Handle kNone = -1;
  static void close(Handle h) noexcept { g_closed.push_back(h); }
};
using Owned = OwnedHandle<NumberTraits>;

class OwnedHandleTest : public testing::Test {
protected:
  void SetUp() override { g_closed.clear(); }
};

TEST_F(OwnedHandleTest, EachHandleClosesOnceByItsLastOwner) {
  {
    Owned a(3);
    Owned b(std::move(a));     // moved: `a` holds none and closes nothing
    EXPECT_FALSE(a.is_open()); // NOLINT(bugprone-use-after-move): what a move leaves behind
    EXPECT_EQ(b.get(), 3);
    Owned c(5);
    c = std::move(b); // 5 closes now, 3 moves on
    EXPECT_EQ(g_closed, std::vector<int>{5});
    auto& same = c;
    c = std::move(same); // moving onto itself keeps the handle
    EXPECT_EQ(c.get(), 3);
    Owned none;
    c = std::move(none); // taking none closes the old one
    EXPECT_EQ(g_closed, (std::vector<int>{5, 3}));
  }
  EXPECT_EQ(g_closed, (std::vector<int>{5, 3})); // nothing more at the end of the scope
}

TEST_F(OwnedHandleTest, ReleaseAndResetHandOverOrCloseExplicitly) {
  {
    Owned a(7);
    EXPECT_EQ(a.release(), 7); // the caller closes it now, with its errors reported
    EXPECT_FALSE(a.is_open());
    a.reset(8);
    a.reset(9);
    EXPECT_EQ(g_closed, std::vector<int>{8});
    Owned zero(0); // 0 is a handle like any other (a descriptor may be 0)
  }
  EXPECT_EQ(g_closed, (std::vector<int>{8, 0, 9}));
}

} // namespace
} // namespace gridlune::platform
