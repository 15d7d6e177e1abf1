#include "gridlune/app/web_policy.hpp"

#include <gtest/gtest.h>

namespace gridlune::app {
namespace {

constexpr std::string_view kOrigin = "http://127.0.0.1:47317";
const std::string kToken(64, 'a');

struct PageCase {
  const char* uri;
  bool own;
};

class OwnPage : public testing::TestWithParam<PageCase> {};

TEST_P(OwnPage, OnlyOurOriginIsShown) {
  EXPECT_EQ(is_own_page(GetParam().uri, kOrigin), GetParam().own) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OwnPage,
    testing::Values(PageCase{"http://127.0.0.1:47317/", true},
                    PageCase{"http://127.0.0.1:47317/analysis?x=1#top", true},
                    PageCase{"http://127.0.0.1:47317", true},
                    PageCase{"HTTP://127.0.0.1:47317/", true},
                    PageCase{"http://127.0.0.1:47318/", false},
                    PageCase{"http://localhost:47317/", false},
                    PageCase{"https://127.0.0.1:47317/", false},
                    PageCase{"http://user@127.0.0.1:47317/", false},
                    PageCase{"http://127.0.0.1:47317@evil.example/", false},
                    PageCase{"http://127.0.0.1.evil.example:47317/", false},
                    PageCase{"file:///etc/passwd", false}, PageCase{"about:blank", false},
                    PageCase{"javascript:alert(1)", false}, PageCase{"data:text/html,hi", false},
                    PageCase{"http://127.0.0.1:47317/\n", false}, PageCase{"", false}));

struct LinkCase {
  const char* uri;
  bool external;
};

class ExternalLink : public testing::TestWithParam<LinkCase> {};

TEST_P(ExternalLink, OnlyTheOpenersSchemesGoToTheSystem) {
  const PermissionTable table = build_permission_table(BuildKind::Release);
  EXPECT_EQ(opens_externally(table, GetParam().uri), GetParam().external) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExternalLink,
    testing::Values(LinkCase{"https://example.com/help", true},
                    LinkCase{"http://example.com/", true}, LinkCase{"mailto:a@b.c", true},
                    LinkCase{"tel:+123", true}, LinkCase{"file:///home/x/.ssh/id_rsa", false},
                    LinkCase{"javascript:alert(1)", false}, LinkCase{"ftp://example.com/", false},
                    LinkCase{"smb://server/share", false},
                    LinkCase{"https://example.com/a b", false},
                    LinkCase{"https://example.com/\x01", false}, LinkCase{"", false}));

TEST(WindowTokenScript, HandsOverTheTokenOnlyOnOurOrigin) {
  const std::string script = window_token_script(kToken, kOrigin);
  EXPECT_NE(script.find(kToken), std::string::npos);
  EXPECT_NE(script.find("window.location.origin === 'http://127.0.0.1:47317'"), std::string::npos);
  EXPECT_NE(script.find("window.top === window"), std::string::npos);
  EXPECT_NE(script.find("writable: false"), std::string::npos);
}

TEST(WindowTokenScript, ANonTokenOrAStrangeOriginHandsOverNothing) {
  for (const std::string& bad :
       {std::string(63, 'a'), std::string(64, 'A'), std::string(63, 'a') + "'",
        std::string("');alert(1);('") + std::string(50, 'a')}) {
    EXPECT_EQ(window_token_script(bad, kOrigin), ";") << bad;
  }
  EXPECT_EQ(window_token_script(kToken, "http://127.0.0.1:47317/'x"), ";");
  EXPECT_EQ(window_token_script(kToken, "javascript:1"), ";");
}

TEST(WindowTokenScript, PatternNamesOurHostWithoutPort) {
  EXPECT_EQ(user_script_pattern(kOrigin), "http://127.0.0.1/*");
}

struct EdgeCase {
  double x, y;
  ResizeEdge edge;
};

class Edges : public testing::TestWithParam<EdgeCase> {};

TEST_P(Edges, BorderAndCornersOfA1440By900Window) {
  const EdgeCase& c = GetParam();
  EXPECT_EQ(resize_edge_at(c.x, c.y, 1440, 900, 5, 16), c.edge) << c.x << "," << c.y;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Edges,
    testing::Values(EdgeCase{700, 450, ResizeEdge::None}, EdgeCase{700, 0, ResizeEdge::North},
                    EdgeCase{700, 4, ResizeEdge::North}, EdgeCase{700, 5, ResizeEdge::None},
                    EdgeCase{700, 899, ResizeEdge::South}, EdgeCase{0, 450, ResizeEdge::West},
                    EdgeCase{1439, 450, ResizeEdge::East}, EdgeCase{0, 0, ResizeEdge::NorthWest},
                    EdgeCase{15, 2, ResizeEdge::NorthWest}, EdgeCase{16, 2, ResizeEdge::North},
                    EdgeCase{1430, 3, ResizeEdge::NorthEast},
                    EdgeCase{2, 890, ResizeEdge::SouthWest},
                    EdgeCase{1439, 899, ResizeEdge::SouthEast}, EdgeCase{-1, 450, ResizeEdge::None},
                    EdgeCase{1440, 450, ResizeEdge::None}));

} // namespace
} // namespace gridlune::app
