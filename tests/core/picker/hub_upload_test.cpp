// One part upload: the body reader's progress, the query, and the sorting of the hub's replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gridlune/core/picker/hub_upload.hpp"
#include "picker_fixture.hpp"

namespace gridlune::core::picker {
namespace {

using test::FakeTransport;

// Takes one part upload from its pieces to the whole call: progress while a body is read, the URL
// built from a query, the sorting of a reply into a key or an error, and then the full call
// against a scripted transport. This helper drains a reader through a buffer of the given piece
// size and returns the sent counts for a table to compare. On the way it checks that the bytes
// come out unchanged and that the callback gets the same total each time. The transport double
// records the request, so the full call can be checked after it returns.
std::vector<std::uint64_t> reports_of(std::size_t total, std::size_t piece) {
  std::vector<std::uint8_t> bytes(total, 7);
  std::vector<std::uint64_t> reports;
  ProgressReader r(bytes, [&](std::uint64_t sent, std::uint64_t all) {
    EXPECT_EQ(all, total);
    reports.push_back(sent);
  });
  std::vector<std::uint8_t> buf(piece);
  std::vector<std::uint8_t> out;
  // A read of zero ends the loop. The last read may fill only part of the buffer, so just the
  // first n bytes are kept: 600 KiB in 64 KiB pieces is nine full reads and one of 24 KiB, and the
  // rest of the buffer still holds old bytes.
  for (std::size_t n; (n = r.read(buf)) > 0;)
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  EXPECT_EQ(out, bytes);
  return reports;
}

TEST(ProgressReader, ReportsEveryQuarterMebibyteAndTheEnd) {
  struct Case {
    const char* what;
    std::size_t total;
    std::size_t piece;
    std::vector<std::uint64_t> reports;
  };
  const std::uint64_t K = 1024;
  // A report can only fall at the end of a read. With 100 KiB pieces the first read to pass 256
  // KiB ends at 300 KiB, the next report comes at 600 KiB, and 700 KiB is reported because the
  // body ends there. At exactly 512 KiB the step and the end coincide and must give one report,
  // not two.
  const Case cases[] = {
      {"600 KiB in 64 KiB pieces", 600 * K, 64 * K, {256 * K, 512 * K, 600 * K}},
      {"exact multiple ends once", 512 * K, 64 * K, {256 * K, 512 * K}},
      {"pieces that overshoot the step", 700 * K, 100 * K, {300 * K, 600 * K, 700 * K}},
      {"one piece larger than the part", 10 * K, 64 * K, {10 * K}},
      {"empty part reports nothing", 0, 64 * K, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reports_of(c.total, c.piece), c.reports) << c.what;
}

TEST(ProgressReader, RewindStartsOver) {
  std::vector<std::uint8_t> bytes(300 * 1024, 1);
  std::vector<std::uint64_t> reports;
  ProgressReader r(bytes, [&](std::uint64_t sent, std::uint64_t) { reports.push_back(sent); });
  std::vector<std::uint8_t> buf(200 * 1024);
  // 200 KiB is below the 256 KiB step, so nothing is reported yet. After the rewind the reads
  // reach 200 and then 300 KiB; a count carried over from before would show up as an extra report
  // or a wrong number.
  EXPECT_EQ(r.read(buf), 200u * 1024);
  r.rewind();
  while (r.read(buf) > 0) {
  }
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{300 * 1024}));
}

TEST(PartQuery, FormEncodedInOrder) {
  // The user id comes before the index in the struct but after it in the URL. An unescaped & in
  // the id would start a new parameter, and the non-ASCII character is escaped as its three UTF-8
  // bytes.
  const PartQuery q{"0123abcd", "ffee", "user 7&x/中", 12};
  EXPECT_EQ(part_upload_url("https://hub.example", q),
            "https://hub.example/file/"
            "ibt?md5=0123abcd&sourceMd5=ffee&partIndex=12&userId=user+7%26x%2F%E4%B8%AD");
}

TEST(PartReply, SortedByEnvelope) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string key;  // success when not empty
    std::string text; // failure text otherwise
    bool unauthorized = false;
  };
  const std::string long_body(250, 'x');
  // The envelope decides before the status does: a 500 with success true still yields its key. A
  // 401 sets unauthorized when the envelope reports failure or cannot be parsed, but not when
  // success is true and data is missing. In the array form the fields are read by position, with
  // the flag first and the data fourth. A text code keeps its JSON quotes in the message, while a
  // number is printed bare.
  const Case cases[] = {
      {"success", 200, R"({"success":true,"data":{"key":"k"}})", "k", ""},
      {"success whatever the status", 500, R"({"success":true,"data":{"key":"k5"}})", "k5", ""},
      {"array form", 200, R"([true,null,null,{"key":"ka"}])", "ka", ""},
      {"business failure", 200, R"({"success":false,"code":500,"message":"x"})", "",
       R"(上传 part 业务失败: code=500 message=Some("x") (http 200 OK))"},
      {"business failure, text code and escapes", 200,
       R"({"success":false,"code":"E1","message":"a\"b\nc"})", "",
       R"(上传 part 业务失败: code="E1" message=Some("a\"b\nc") (http 200 OK))"},
      {"business failure without code or message", 200, R"({"success":false})", "",
       "上传 part 业务失败: code=<null> message=None (http 200 OK)"},
      {"null code and message read as absent", 502,
       R"({"success":false,"code":null,"message":null})", "",
       "上传 part 业务失败: code=<null> message=None (http 502 Bad Gateway)"},
      {"401 with a failing envelope", 401, R"({"success":false,"code":401})", "",
       "上传 part 业务失败: code=401 message=None (http 401 Unauthorized)", true},
      {"401 without JSON", 401, "denied", "",
       "上传 part 响应非标准包装: expected value at line 1 column 1 (http 401 Unauthorized, body: "
       "denied)",
       true},
      {"missing data", 200, R"({"success":true})", "", "上传 part 响应缺少 data (http 200 OK)"},
      {"missing data on 401 is not unauthorized", 401, R"({"success":true})", "",
       "上传 part 响应缺少 data (http 401 Unauthorized)", false},
      {"unknown status", 299, R"({"success":true})", "",
       "上传 part 响应缺少 data (http 299 <unknown status code>)"},
  };
  for (const auto& c : cases) {
    auto r = read_part_reply(HubReply{c.status, c.body});
    if (!c.key.empty()) {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a result that holds a value.
      ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().text;
      EXPECT_EQ(*r, c.key) << c.what;
    } else {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error().text, c.text) << c.what;
      EXPECT_EQ(r.error().unauthorized, c.unauthorized) << c.what;
    }
  }
}

TEST(PartReply, EnvelopeErrorShowsTheFirst200Characters) {
  const std::string body = std::string(150, 'a') + std::string(100, 'b') + "中";
  auto r = read_part_reply(HubReply{500, "中" + body});
  ASSERT_FALSE(r.has_value());
  // The limit counts characters, not bytes: 1 + 150 + 49 makes 200 characters but 202 bytes. A cut
  // at 200 bytes would show only 47 of the b's.
  const std::string shown = "中" + std::string(150, 'a') + std::string(49, 'b');
  EXPECT_NE(r.error().text.find("(http 500 Internal Server Error, body: " + shown + ")"),
            std::string::npos)
      << r.error().text;
  EXPECT_FALSE(r.error().unauthorized);
}

TEST(UploadIbtPart, SendsBearerOctetStreamAndTheBytes) {
  FakeTransport hub;
  std::vector<std::uint8_t> bytes(300 * 1024);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint64_t> reports;
  auto r = upload_ibt_part(hub, "tok", "http://127.0.0.1:9", bytes, {"m", "s", "u", 3},
                           [&](std::uint64_t sent, std::uint64_t) { reports.push_back(sent); });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "k");
  const auto reqs = hub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].url, "http://127.0.0.1:9/file/ibt?md5=m&sourceMd5=s&partIndex=3&userId=u");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(reqs[0].body, bytes);
  // The double reads 64 KiB at a time, so the fourth read reaches 256 KiB and the fifth, of 44
  // KiB, ends the body.
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{256 * 1024, 300 * 1024}));
}

TEST(UploadIbtPart, TransportFailuresByStage) {
  struct Case {
    HubFailure::Stage stage;
    std::string text;
  };
  const Case cases[] = {
      {HubFailure::Stage::Client, "构建 HTTP 客户端失败: no tls"},
      {HubFailure::Stage::Request, "上传请求失败: no tls"},
      {HubFailure::Stage::ReadBody, "读取 上传 part 响应失败: no tls"},
  };
  for (const auto& c : cases) {
    FakeTransport hub;
    hub.reply = [&](const FakeTransport::Request&) {
      return std::expected<HubReply, HubFailure>(std::unexpected(HubFailure{c.stage, "no tls"}));
    };
    std::vector<std::uint8_t> bytes(10);
    // The double reads all ten bytes before it answers, and the end of a body is where a report is
    // due, so an empty progress callback has to be tolerated.
    auto r = upload_ibt_part(hub, "t", "http://h", bytes, {}, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.text);
    EXPECT_FALSE(r.error().unauthorized);
  }
}

} // namespace
} // namespace gridlune::core::picker
