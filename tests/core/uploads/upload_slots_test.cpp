// The shared bound on concurrent part uploads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gridlune/core/uploads/upload_slots.hpp"

namespace gridlune::core::uploads {
namespace {

using namespace std::chrono_literals;

// Checks a counting bound on concurrent holders: acquire() blocks while in_use() equals the limit,
// and the guard it returns gives its slot back on release(), on destruction or when another guard
// is moved into it. The tests run threads against a full bound and then free a slot, or read
// in_use() after a series of moves and releases. Threads are joined before the final counts are
// read, so their guards are gone by then.
TEST(UploadSlots, ThirdWaitsUntilOneOfTwoIsReleased) {
  UploadSlots slots(2);
  auto a = slots.acquire();
  auto b = slots.acquire();
  std::atomic<bool> third_in{false};
  std::thread third([&] {
    auto c = slots.acquire();
    third_in = true;
  });
  // The wait only gives a faulty bound time to show itself. A thread that starts late leaves the
  // flag false too, so a slow machine cannot fail this check.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(third_in.load()) << "the third upload ran past a full bound";
  EXPECT_EQ(slots.in_use(), 2u);
  a.release();
  third.join();
  EXPECT_TRUE(third_in.load());
  EXPECT_EQ(slots.in_use(), 1u); // b still held, the third gave its slot back
}

TEST(UploadSlots, ExtraReleasesGiveNoExtraSlot) {
  UploadSlots slots(1);
  {
    auto s = slots.acquire();
    s.release();
    s.release(); // a guard releases once
    auto moved = std::move(s);
  }
  EXPECT_EQ(slots.in_use(), 0u);
  auto held = slots.acquire();
  std::atomic<bool> second_in{false};
  std::thread second([&] {
    auto s = slots.acquire();
    second_in = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(second_in.load());
  held.release();
  second.join();
  EXPECT_EQ(slots.in_use(), 0u);
}

TEST(UploadSlots, MovedGuardReleasesOnce) {
  UploadSlots slots(2);
  auto a = slots.acquire();
  auto b = slots.acquire();
  a = std::move(b); // a's own slot goes back, b's moves into a
  EXPECT_EQ(slots.in_use(), 1u);
  a.release();
  EXPECT_EQ(slots.in_use(), 0u);
}

TEST(UploadSlots, GateOfOneSerialisesItsUsers) {
  UploadSlots gate(1);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> users;
  for (int i = 0; i < 6; ++i) {
    users.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        auto s = gate.acquire();
        const int now = ++inside;
        int seen = most.load();
        // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends
        // once the stored value is at least now.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --inside;
      }
    });
  }
  for (auto& t : users)
    t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(gate.in_use(), 0u);
}

TEST(UploadSlots, Limits) {
  EXPECT_EQ(upload_slot_limit(0), 4u) << "an unknown processor count gives 4";
  EXPECT_EQ(upload_slot_limit(12), 12u);
  EXPECT_GE(default_upload_slot_limit(), 1u);
  EXPECT_EQ(UploadSlots(0).limit(), 1u) << "a bound of nothing would block every upload";
  EXPECT_EQ(UploadSlots(3).limit(), 3u);
}

} // namespace
} // namespace gridlune::core::uploads
