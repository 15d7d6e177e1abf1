/*
 * Sends pairs of integers to a named listener and checks that they arrive in order, that sending
 * with no listener succeeds, and that a listener hears only its own name.
 */
#include "gridlune/platform/broadcast_message.hpp"

#include <gtest/gtest.h>

#include "gridlune/testkit/unique_name.hpp"

namespace gridlune::platform {
namespace {

using namespace std::chrono_literals;

TEST(BroadcastMessage, AListenerReceivesBothValuesInOrder) {
  const auto name = gridlune::testkit::unique_object_name("gl-bcast");
  // Created before the sends: a send succeeds without a listener too, so its result would not
  // reveal a lost message.
  auto listener = BroadcastListener::create(name);
  ASSERT_TRUE(listener) << listener.error().operation << " " << listener.error().code;
  ASSERT_TRUE(send_broadcast_message(name, {10 + (1u << 16), 0}));
  // Fills all 32 low bits beside a negative second value, so truncation or a lost sign would show.
  ASSERT_TRUE(send_broadcast_message(name, {0xffffffffull, -5}));
  EXPECT_EQ(listener->receive(5s), (BroadcastMessage{10 + (1u << 16), 0}));
  EXPECT_EQ(listener->receive(5s), (BroadcastMessage{0xffffffffull, -5}));
  EXPECT_EQ(listener->receive(20ms), std::nullopt);
}

TEST(BroadcastMessage, SendingWithNobodyListeningSucceeds) {
  EXPECT_TRUE(
      send_broadcast_message(gridlune::testkit::unique_object_name("gl-bcast-none"), {10, 0}));
}

TEST(BroadcastMessage, OtherNamesAreNotHeard) {
  auto listener = BroadcastListener::create(gridlune::testkit::unique_object_name("gl-bcast"));
  ASSERT_TRUE(listener);
  ASSERT_TRUE(
      send_broadcast_message(gridlune::testkit::unique_object_name("gl-bcast-other"), {1, 2}));
  // Nothing should come, so a passing run waits out the full 100 ms.
  EXPECT_EQ(listener->receive(100ms), std::nullopt);
}

} // namespace
} // namespace gridlune::platform
