#include "gridlune/core/analytics/client.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "analytics_testing.hpp"

namespace gridlune::core::analytics {
namespace {

using namespace test;
using Kind = SendOutcome::Kind;
using records::EventKind;
using records::PendingEvent;

const ClientInfo kInfo = build_client_info("install-1234", "1.0.1", "stable",
                                           "Windows 10.0.19045 (64-bit)", "x86_64", "zh-CN");

std::vector<PendingEvent> batch_of(std::size_t n) {
  std::vector<PendingEvent> out;
  for (std::uint64_t i = 1; i <= n; ++i)
    out.push_back(
        PendingEvent{i, EventKind::Error, "e" + std::to_string(i), "m", "l", "d", 2, 7, 100, 0});
  return out;
}

TEST(ClientInfo, CutsItsTextsByCharacters) {
  const std::string long_os(150, 'o');
  const ClientInfo info = build_client_info("id", std::string(40, 'v'), "nightly", long_os,
                                            std::string(120, 'd'), "zh-Hans-CN-u-nu-hanidec");
  EXPECT_EQ(info.client, "pc");
  EXPECT_EQ(info.app_version, std::string(32, 'v'));
  EXPECT_EQ(info.channel, "nightly");
  EXPECT_EQ(info.os, std::string(100, 'o'));
  EXPECT_EQ(info.device, std::string(100, 'd'));
  EXPECT_EQ(info.locale, "zh-Hans-CN-u-nu-");
}

TEST(SendBatch, PostsTheBatchToTheEventsPathWithOneSlash) {
  for (const char* base :
       {"http://127.0.0.1:8787", "http://127.0.0.1:8787/", "http://127.0.0.1:8787//"}) {
    ScriptedPost post;
    send_batch(base, kInfo, batch_of(1), post.as_post());
    ASSERT_EQ(post.requests().size(), 1u);
    EXPECT_EQ(post.requests()[0].url, "http://127.0.0.1:8787/analytics/events") << base;
    EXPECT_EQ(
        post.requests()[0].body,
        R"({"installId":"install-1234","client":"pc","appVersion":"1.0.1","channel":"stable",)"
        R"x("os":"Windows 10.0.19045 (64-bit)","device":"x86_64","locale":"zh-CN","events":[)x"
        R"({"kind":"client.error","name":"e1","message":"m","location":"l","detail":"d",)"
        R"("occurrences":2,"value":7}]})");
  }
}

struct ReplyCase {
  const char* name;
  std::expected<HttpReply, PostFailure> reply;
  SendOutcome expected;
  std::string warning; // the client's WARN line, if any
  friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class ReplyTable : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTable, ClassifiesTheReply) {
  ScriptedPost post;
  post.answer(GetParam().reply);
  logging::LogCapture capture;
  EXPECT_EQ(send_batch("http://hub", kInfo, batch_of(5), post.as_post()), GetParam().expected);
  const auto warnings = logged(capture, "WARN", kClientTarget);
  if (GetParam().warning.empty()) {
    EXPECT_TRUE(warnings.empty()) << warnings[0];
  } else {
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], GetParam().warning);
  }
}

const std::string k300(300, 'z');
const std::string kPreview = std::string(200, 'z') + "\u2026";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyTable,
    ::testing::Values(
        ReplyCase{"AcceptedWithCount",
                  HttpReply{202, R"( {"success":true,"data":{"accepted":3}} )"},
                  {Kind::Accepted, 3, ""},
                  ""},
        ReplyCase{"AcceptedWithoutData",
                  HttpReply{202, R"({"success":true})"},
                  {Kind::Accepted, 0, ""},
                  ""},
        ReplyCase{"AcceptedWithNullData",
                  HttpReply{202, R"({"success":true,"data":null,"x":1})"},
                  {Kind::Accepted, 0, ""},
                  ""},
        ReplyCase{"EmptyBodyCountsAsAccepted",
                  HttpReply{202, ""},
                  {Kind::Accepted, 0, ""},
                  "埋点上报响应体形状不符（按已受理处理）: "},
        ReplyCase{"OtherShapeCountsAsAccepted",
                  HttpReply{202, R"({"ok":1})"},
                  {Kind::Accepted, 0, ""},
                  R"(埋点上报响应体形状不符（按已受理处理）: {"ok":1})"},
        // A service that says it did not take the batch is a failed send, not a delivery.
        ReplyCase{"SuccessFalseIsAFailedSend",
                  HttpReply{202, R"({"success":false})"},
                  {Kind::Failed, 0, R"(上报失败（http 202 Accepted {"success":false}）)"},
                  ""},
        ReplyCase{"OkIsNotAccepted",
                  HttpReply{200, R"({"success":true})"},
                  {Kind::Failed, 0, R"(上报失败（http 200 OK {"success":true}）)"},
                  ""},
        ReplyCase{"RateLimited",
                  HttpReply{429, "slow down"},
                  {Kind::RateLimited, 0, "上报被限流（http 429 Too Many Requests slow down）"},
                  ""},
        ReplyCase{"RejectedWithLongBody",
                  HttpReply{400, k300},
                  {Kind::Rejected, 0, "上报被拒绝（http 400 Bad Request " + kPreview + "）"},
                  ""},
        ReplyCase{"ServerError",
                  HttpReply{503, ""},
                  {Kind::Failed, 0, "上报失败（http 503 Service Unavailable ）"},
                  ""},
        ReplyCase{
            "Redirect", HttpReply{302, ""}, {Kind::Failed, 0, "上报失败（http 302 Found ）"}, ""},
        // The same reason phrases as every other failure text.
        ReplyCase{"NonAuthoritative",
                  HttpReply{203, "x"},
                  {Kind::Failed, 0, "上报失败（http 203 Non-Authoritative Information x）"},
                  ""},
        ReplyCase{"TooEarly",
                  HttpReply{425, "x"},
                  {Kind::Rejected, 0, "上报被拒绝（http 425 Too Early x）"},
                  ""},
        ReplyCase{"UnknownStatus",
                  HttpReply{599, "x"},
                  {Kind::Failed, 0, "上报失败（http 599 <unknown status code> x）"},
                  ""},
        ReplyCase{"Transport",
                  std::unexpected(PostFailure{PostFailure::Stage::Transport, "connection refused"}),
                  {Kind::Failed, 0, "上报请求失败: connection refused"},
                  ""},
        ReplyCase{"NoClient",
                  std::unexpected(PostFailure{PostFailure::Stage::Client, "no TLS backend"}),
                  {Kind::Failed, 0, "构建 HTTP 客户端失败: no TLS backend"},
                  ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(SendBatch, PreviewCutsByCharacters) {
  std::string body;
  for (int i = 0; i < 201; ++i)
    body += "拒";
  ScriptedPost post;
  post.reply(403, body);
  const SendOutcome out = send_batch("http://hub", kInfo, batch_of(1), post.as_post());
  EXPECT_EQ(out.message, "上报被拒绝（http 403 Forbidden " + body.substr(0, 600) + "\u2026）");
}

} // namespace
} // namespace gridlune::core::analytics
