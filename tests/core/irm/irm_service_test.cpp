// The module switch and the capture thread: one thread at a time, the recording ended and its
// segment queued when switched off or destroyed, paced retries while the simulator is absent,
// upload workers started once, and the status figures.
#include <gtest/gtest.h>

#include "gridlune/core/irm/irm_service.hpp"
#include "irm_fixture.hpp"

namespace gridlune::core::irm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::UploaderRig;

// A live source with a recorder: connected or not as the test says; "records" while connected
// and queues one segment when its session ends.
struct FakeCaptureState {
  std::atomic<bool> connected{true};
  std::atomic<int> alive{0};
  std::atomic<int> most_alive{0};
  std::atomic<int> built{0};
  std::atomic<int> passes{0};
  std::atomic<int> ended{0};
  std::atomic<bool> recording{false};
  std::mutex mutex;
  std::vector<std::optional<std::string>> users;
};

class FakeCapture final : public CaptureSession {
public:
  FakeCapture(FakeCaptureState& s, fs::path dir, IrmUploader& up,
              std::function<std::optional<std::string>()> user)
      : s_(s), dir_(std::move(dir)), up_(up), user_(std::move(user)) {
    const int now = ++s_.alive;
    int seen = s_.most_alive.load();
    while (now > seen && !s_.most_alive.compare_exchange_weak(seen, now)) {
    }
    ++s_.built;
  }
  ~FakeCapture() override { --s_.alive; }
  bool pass() override {
    ++s_.passes;
    {
      std::lock_guard lock(s_.mutex);
      s_.users.push_back(user_());
    }
    std::this_thread::sleep_for(2ms);
    recording_ = s_.connected.load();
    return s_.connected.load();
  }
  bool recording() const override { return recording_; }
  void end_session() override {
    ++s_.ended;
    if (!recording_)
      return;
    const fs::path seg = dir_ / ("end-" + std::to_string(s_.ended.load()) + ".irm");
    test::put(seg, "last segment");
    up_.enqueue_part(seg, test::meta(), 1);
    recording_ = false;
  }

private:
  FakeCaptureState& s_;
  fs::path dir_;
  IrmUploader& up_;
  std::function<std::optional<std::string>()> user_;
  bool recording_ = false;
};

struct ServiceTest : ::testing::Test {
  UploaderRig rig{2};
  FakeCaptureState capture;
  std::unique_ptr<IrmService> service;

  void make(bool enabled) {
    IrmServiceOptions o;
    o.upload = rig.services();
    o.enabled = enabled;
    o.rate_limit = 2'097'152;
    o.capture = [this](const fs::path& dir, IrmUploader& up,
                       std::function<std::optional<std::string>()> user, std::uint64_t max) {
      EXPECT_EQ(max, 67'108'864u);
      return std::make_unique<FakeCapture>(capture, dir, up, std::move(user));
    };
    service = std::make_unique<IrmService>(std::move(o));
  }
};

TEST_F(ServiceTest, DisabledAtStartReportsTheQueueLoaded) {
  const records::PendingPart waiting{rig.recordings / "old.irm", test::meta(), 3, 2, UINT64_MAX};
  test::put(rig.queue_file, records::PendingPart::write_queue(std::vector{waiting}).value());
  test::put(waiting.path, "segment");
  make(false);
  service->start();
  const records::IrmStatus s = service->status();
  EXPECT_FALSE(s.enabled);
  EXPECT_FALSE(s.capturing);
  EXPECT_FALSE(s.recording);
  EXPECT_EQ(s.pending, 1u);
  EXPECT_EQ(s.retrying, 1u);
  EXPECT_EQ(capture.built.load(), 0);
  EXPECT_EQ(service->uploader().worker_count(), 0u);
  EXPECT_EQ(test::lines_with(rig.log, "[IrmService] 未启用，跳过启动").size(), 1u);
}

TEST_F(ServiceTest, SwitchingOffEndsTheRecordingAndQueuesItsSegment) {
  make(true);
  rig.hub->during = [](const test::FakeHub::Request&) { std::this_thread::sleep_for(5s); };
  service->set_credentials("u-9", "");
  service->start();
  ASSERT_TRUE(UploaderRig::eventually([&] { return service->status().recording; }));
  EXPECT_TRUE(service->status().capturing);
  service->apply_config(false, 1000);
  EXPECT_EQ(capture.ended.load(), 1);
  const records::IrmStatus s = service->status();
  EXPECT_FALSE(s.enabled);
  EXPECT_FALSE(s.capturing);
  EXPECT_FALSE(s.recording);
  // The last segment is in the queue file, waiting or already taken by a worker (whose upload
  // the hub holds back): which of the two depends on the workers' timing.
  const auto queued = records::PendingPart::read_queue(test::slurp(rig.queue_file));
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(queued->size(), 1u);
  EXPECT_EQ(service->uploader().rate_limit()->load(), 1000u);
  EXPECT_EQ(service->uploader().worker_count(), 2u) << "the upload workers keep running";
  std::lock_guard lock(capture.mutex);
  ASSERT_FALSE(capture.users.empty());
  EXPECT_EQ(capture.users.back(), "u-9");
}

TEST_F(ServiceTest, QuickOffAndOnKeepsOneCaptureThreadAndOneSetOfWorkers) {
  make(true);
  service->start();
  for (int i = 0; i < 5; ++i) {
    service->apply_config(false, 0);
    service->apply_config(true, 0);
    service->apply_config(true, 5); // on while on: only the rate changes
  }
  ASSERT_TRUE(UploaderRig::eventually([&] { return service->status().capturing; }));
  EXPECT_EQ(capture.most_alive.load(), 1);
  EXPECT_EQ(capture.built.load(), 6);
  EXPECT_EQ(service->uploader().worker_count(), 2u);
  EXPECT_EQ(service->uploader().rate_limit()->load(), 5u);
}

TEST_F(ServiceTest, WithoutTheSimulatorRetriesArePaced) {
  capture.connected = false;
  make(true);
  service->start();
  ASSERT_TRUE(UploaderRig::eventually([&] { return capture.passes.load() >= 5; }));
  service->apply_config(false, 0);
  // Every pass that found no simulator was followed by a one-second pause (fake time).
  EXPECT_GE(rig.clock->slept_ns.load(),
            static_cast<std::int64_t>(capture.passes.load() - 1) * 1'000'000'000);
}

TEST_F(ServiceTest, DestroyingTheServiceQueuesTheOpenSegment) {
  make(true);
  service->start();
  ASSERT_TRUE(UploaderRig::eventually([&] { return service->status().recording; }));
  service.reset();
  EXPECT_EQ(capture.ended.load(), 1);
  const auto queued = records::PendingPart::read_queue(test::slurp(rig.queue_file));
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(queued->size(), 1u);
}

} // namespace
} // namespace gridlune::core::irm
