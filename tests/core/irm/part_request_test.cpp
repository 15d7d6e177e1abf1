// One segment upload: the pacing of the body, the time-out, the query, the sorting of the hub's
// replies and the speed measurement.
#include <gtest/gtest.h>

#include "gridlune/core/irm/part_request.hpp"
#include "gridlune/platform/file.hpp"
#include "irm_fixture.hpp"

namespace gridlune::core::irm {
namespace {

namespace fs = std::filesystem;
using test::FakeClock;
using test::FakeHub;

// Each test declares this before its file and reader, so C++ destroys those first, while the
// folder and the clock still exist. tmp must stay above path, because path is initialised from it.
struct ReaderRig {
  testkit::TempDir tmp{"gridlune-irm-reader"};
  fs::path path = tmp / "seg.irm";
  FakeClock clock;

  // Every call writes the same path, so a second call on one rig would overwrite the file behind a
  // handle that is still open.
  platform::ReadFile open(std::size_t bytes) {
    test::put(path, std::string(bytes, 'x'));
    return platform::ReadFile::open(path).value();
  }
};

// Seconds of fake time each read took, from its start to its return.
std::vector<double> read_times(ThrottledReader& r, FakeClock& clock, std::size_t piece,
                               std::vector<std::uint64_t>* windows = nullptr) {
  std::vector<double> out;
  std::vector<std::uint8_t> buf(piece);
  for (;;) {
    // Both readings come from the fake clock, so a duration holds only what the reader slept, not
    // real disk time, and the tests can compare nearly exact values.
    const auto before = clock.steady_now();
    auto n = r.read(buf);
    EXPECT_TRUE(n.has_value());
    // The read that returns zero bytes marks the end of the file and gets no entry, so the result
    // has one entry per piece of data. An error has to leave the loop here too, since EXPECT_TRUE
    // does not end it.
    if (!n || *n == 0)
      break;
    out.push_back(std::chrono::duration<double>(clock.steady_now() - before).count());
    // Sampled after the read returns, so a window that was restarted within the read shows up as
    // 0.
    if (windows)
      windows->push_back(r.bytes_in_window());
  }
  return out;
}

TEST(ThrottledReader, RateZeroNeverWaits) {
  ReaderRig rig;
  auto file = rig.open(10'000);
  ThrottledReader r(file, 0, rig.clock);
  auto times = read_times(r, rig.clock, 400);
  // 10,000 bytes in pieces of 400 make 25 reads.
  EXPECT_EQ(times.size(), 25u);
  EXPECT_EQ(rig.clock.slept_ns.load(), 0);
}

TEST(ThrottledReader, PacesEachReadAndStartsANewWindowAfterOneSecondsWorth) {
  ReaderRig rig;
  auto file = rig.open(2000);
  ThrottledReader r(file, 1000, rig.clock);
  std::vector<std::uint64_t> windows;
  auto times = read_times(r, rig.clock, 400, &windows);
  ASSERT_EQ(times.size(), 5u);
  // 400 bytes at 1,000 B/s cost 0.4 s. The third read, which takes the window past 1,000 bytes,
  // must cost the same: restarting the window may not drop the wait for the bytes just read.
  for (double t : times)
    EXPECT_NEAR(t, 0.4, 1e-6);
  // After the third read (1,200 bytes) the window starts again.
  EXPECT_EQ(windows, (std::vector<std::uint64_t>{400, 800, 0, 400, 800}));
}

TEST(ThrottledReader, AverageRateOverALongBody) {
  ReaderRig rig;
  auto file = rig.open(3 << 20);
  ThrottledReader r(file, 1 << 20, rig.clock);
  read_times(r, rig.clock, 64 * 1024);
  // 3 MiB at 1 MiB/s is 3 s. The 48 reads run through several windows, so time lost or added at
  // each restart would pile up and show here.
  EXPECT_NEAR(static_cast<double>(rig.clock.slept_ns.load()) / 1e9, 3.0, 1e-3);
}

TEST(ThrottledReader, AStopEndsThePacing) {
  ReaderRig rig;
  auto file = rig.open(1000);
  std::stop_source stop;
  // The stop is requested before the first read. At 100 B/s these 400 bytes would call for a 4 s
  // wait; the reader must return an error instead of the data.
  stop.request_stop();
  ThrottledReader r(file, 100, rig.clock, stop.get_token());
  std::vector<std::uint8_t> buf(400);
  auto n = r.read(buf);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error(), "上传已停止");
}

TEST(IrmRequestTimeout, NeverBelowFiveMinutesAndGrowsWithAPacedSegment) {
  using std::chrono::milliseconds;
  struct Case {
    std::uint64_t size;
    std::uint64_t rate;
    milliseconds want;
  };
  // A paced segment gets 1.5 times its sending time plus 60 s, held between 5 minutes and 30 days.
  // 64 MiB at 65,536 B/s takes 1,024 s, giving 1,596 s. At 2 MiB/s the sum is only 108 s, so the
  // minimum applies; at 1 B/s it is about 776 days, so the maximum does. Rate 0 means unpaced and
  // gets the minimum.
  const Case cases[] = {
      {64ull << 20, 0, milliseconds(300'000)},
      {64ull << 20, 2'097'152, milliseconds(300'000)}, // 32 s of sending
      {64ull << 20, 65'536, milliseconds(1024 * 1500 + 60'000)},
      {64ull << 20, 1, milliseconds(86'400'000ll * 30)},
      {0, 1, milliseconds(300'000)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(irm_request_timeout(c.size, c.rate), c.want) << c.size << " at " << c.rate;
}

TEST(IrmPartUrl, EightPairsFormEncoded) {
  records::IrmPartMeta m{"s 1", "Zoë & Co", "", "252", "4711", "99", "5550001"};
  // The empty track name still sends its key. A space becomes a plus sign, ë is escaped as its two
  // UTF-8 bytes, and the ampersand must be escaped or it would split the driver name into another
  // pair.
  EXPECT_EQ(irm_part_url("http://h:1", m, 7),
            "http://h:1/file/irm/part?sessionId=s+1&driverName=Zo%C3%AB+%26+Co&trackName=&"
            "trackId=252&seasonId=4711&seriesId=99&subsessionId=5550001&partIndex=7");
}

TEST(ReadIrmReply, SortsByEnvelopeAndStatus) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::optional<IrmUploadError> want; // none: success
  };
  // 313 characters long, so the 503 case can show that the error message quotes just the first
  // 200.
  const std::string html = "<html>" + std::string(300, 'z') + "</html>";
  // The envelope decides success: true with data passes even under 404. For failures the status
  // sets the two flags, retryable and then unauthorized: 200, 500 and 503 may be retried, 400 may
  // not, and 401 is marked unauthorized instead, whether or not its body is JSON.
  const Case cases[] = {
      {"success", 200, R"({"success":true,"data":{"id":"x"}})", std::nullopt},
      {"success under 404", 404, R"({"success":true,"data":{"id":"x"}})", std::nullopt},
      {"array form", 200, R"([true,null,{"id":"x"}])", std::nullopt},
      {"only success false", 200, R"({"success":false})",
       IrmUploadError{"上传 irm part 业务失败: message=None (http 200 OK)", true, false}},
      {"business failure with message", 500, R"({"success":false,"message":"满了"})",
       IrmUploadError{
           R"(上传 irm part 业务失败: message=Some("满了") (http 500 Internal Server Error))", true,
           false}},
      {"401 with a non-JSON body", 401, "denied",
       IrmUploadError{"上传 irm part 响应非标准包装: expected value at line 1 column 1 (http 401 "
                      "Unauthorized, body: denied)",
                      false, true}},
      {"401 business failure", 401, R"({"success":false,"message":"expired"})",
       IrmUploadError{R"(上传 irm part 业务失败: message=Some("expired") (http 401 Unauthorized))",
                      false, true}},
      {"503 with html", 503, html,
       IrmUploadError{"上传 irm part 响应非标准包装: expected value at line 1 column 1 (http 503 "
                      "Service Unavailable, body: " +
                          html.substr(0, 200) + ")",
                      true, false}},
      {"no data", 200, R"({"success":true})",
       IrmUploadError{"上传 irm part 响应缺少 data (http 200 OK)", true, false}},
      {"no data under 400", 400, R"({"success":true,"data":null})",
       IrmUploadError{"上传 irm part 响应缺少 data (http 400 Bad Request)", false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read_irm_reply(uploads::HubReply{c.status, c.body});
    if (!c.want) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(r.has_value()) << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.want);
    }
  }
}

// Calls the request function directly, with no queue or workers. The speed figures belong to the
// rig, so successive uploads in one test build on each other.
struct UploadRig {
  testkit::TempDir tmp{"gridlune-irm-upload"};
  FakeClock clock;
  FakeHub hub;
  UploadSpeed speed;
  logging::LogCapture log;

  IrmPartUpload upload(const fs::path& path, std::uint64_t rate = 0) {
    IrmPartUpload u;
    u.access_token = "tok";
    u.base_url = "http://127.0.0.1:9";
    u.path = path;
    u.meta = test::meta();
    u.part_index = 3;
    u.rate = rate;
    return u;
  }
};

TEST(UploadIrmPart, SendsTheFileWithItsQueryAndMeasuresTheSpeed) {
  UploadRig rig;
  const fs::path seg = rig.tmp / "seg.irm";
  test::put(seg, std::string(1'000'000, 's'));
  // An unpaced body takes no fake time, so this hook, run after the body is read and before the
  // reply, supplies the whole duration: 1,000,000 bytes in 1 s.
  rig.hub.during = [&](const FakeHub::Request&) {
    rig.clock.advance(std::chrono::milliseconds(1000));
  };
  auto r = upload_irm_part(rig.hub, rig.upload(seg), rig.speed, rig.clock);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  const auto reqs = rig.hub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].url, irm_part_url("http://127.0.0.1:9", test::meta(), 3));
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(reqs[0].body, std::string(1'000'000, 's'));
  EXPECT_EQ(reqs[0].total_timeout, std::chrono::milliseconds(300'000));
  EXPECT_EQ(rig.speed.speed_bps.load(), 1'000'000u);
  EXPECT_EQ(rig.speed.measured_at_ms.load(), rig.clock.wall.load());
  EXPECT_EQ(test::lines_with(rig.log, "IRM 分片上传成功 part#3（").size(), 1u);
  EXPECT_EQ(test::lines_with(rig.log, "1000000 字节，耗时 1.0s）").size(), 1u);
  EXPECT_TRUE(fs::exists(seg)) << "the request does not delete; the worker does";

  // A second success at 3,000,000 B/s averages with the first.
  test::put(seg, std::string(3'000'000, 's'));
  r = upload_irm_part(rig.hub, rig.upload(seg), rig.speed, rig.clock);
  ASSERT_TRUE(r.has_value());
  // The hook still adds one second, so the new sample is 3,000,000 and (1,000,000 + 3,000,000) / 2
  // = 2,000,000.
  EXPECT_EQ(rig.speed.speed_bps.load(), 2'000'000u);
}

TEST(UploadIrmPart, PacedBodyTakesItsTimeAndALongerTimeOut) {
  UploadRig rig;
  const fs::path seg = rig.tmp / "seg.irm";
  test::put(seg, std::string(500'000, 's'));
  auto r = upload_irm_part(rig.hub, rig.upload(seg, 1000), rig.speed, rig.clock);
  ASSERT_TRUE(r.has_value());
  EXPECT_NEAR(static_cast<double>(rig.clock.slept_ns.load()) / 1e9, 500.0, 1e-3);
  // 500,000 bytes at 1,000 B/s take 500 s, and 500 × 1.5 + 60 = 810 s, well clear of the paced
  // sending time.
  EXPECT_EQ(rig.hub.requests().at(0).total_timeout, std::chrono::milliseconds(810'000));
  // The first sample is stored as it is; averaging it with the initial 0 would give 500.
  EXPECT_EQ(rig.speed.speed_bps.load(), 1000u);
}

TEST(UploadIrmPart, FailuresAndTheirMarks) {
  UploadRig rig;
  const fs::path seg = rig.tmp / "seg.irm";
  test::put(seg, "abc");
  struct Case {
    const char* what;
    FakeHub::Reply reply;
    std::string message;
    bool retryable;
  };
  using uploads::HubFailure;
  // The lambda keeps its own copy of the failure, because the reply runs long after this call has
  // returned.
  const auto fail = [](HubFailure f) {
    return [f](const FakeHub::Request&) {
      return std::expected<uploads::HubReply, HubFailure>(std::unexpected(f));
    };
  };
  // The last number of each failure is the HTTP status, 0 when no response arrived. Failures
  // before a response can be retried; once a status is known it decides, so a broken body after
  // 502 is retryable and one after 403 is not.
  const Case cases[] = {
      {"client", fail({HubFailure::Stage::Client, "no tls", 0}), "构建 HTTP 客户端失败: no tls",
       true},
      {"request", fail({HubFailure::Stage::Request, "timed out", 0}), "上传请求失败: timed out",
       true},
      {"body after 502", fail({HubFailure::Stage::ReadBody, "reset", 502}),
       "读取 上传 irm part 响应失败: reset", true},
      {"body after 403", fail({HubFailure::Stage::ReadBody, "reset", 403}),
       "读取 上传 irm part 响应失败: reset", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The script stays empty, so the fallback answers each case.
    rig.hub.fallback = c.reply;
    auto r = upload_irm_part(rig.hub, rig.upload(seg), rig.speed, rig.clock);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (IrmUploadError{c.message, c.retryable, false}));
  }
  EXPECT_EQ(rig.speed.speed_bps.load(), 0u) << "no failure changes the speed";
}

TEST(UploadIrmPart, AMissingFileFailsForGoodAndAnEmptyOneLeavesTheSpeed) {
  UploadRig rig;
  auto r = upload_irm_part(rig.hub, rig.upload(rig.tmp / "gone.irm"), rig.speed, rig.clock);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.starts_with("打开分片文件失败: ")) << r.error().message;
  EXPECT_FALSE(r.error().retryable);
  EXPECT_FALSE(r.error().unauthorized);
  // The file is opened before anything is sent, so the hub sees no request.
  EXPECT_TRUE(rig.hub.requests().empty());

  // A non-zero start value reveals an overwrite: zero bytes over the one second added below would
  // otherwise be stored as a speed of 0.
  rig.speed.speed_bps = 77;
  const fs::path empty = rig.tmp / "empty.irm";
  test::put(empty, "");
  rig.hub.during = [&](const FakeHub::Request&) { rig.clock.advance(std::chrono::seconds(1)); };
  r = upload_irm_part(rig.hub, rig.upload(empty), rig.speed, rig.clock);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(rig.speed.speed_bps.load(), 77u);
  EXPECT_EQ(rig.speed.measured_at_ms.load(), 0u);
}

} // namespace
} // namespace gridlune::core::irm
