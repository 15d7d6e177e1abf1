/*
 * Checks how request paths find interface assets and that the embedded assets match the built
 * interface. The lookup tests use a small hand-made table, so they do not depend on a build. The
 * embedded tests read the real table: one compares it with the files in the source tree's dist
 * directory, the other cuts a compressed entry short. Each skips when the current build has
 * nothing for it to check.
 */
#include "gridlune/app/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace gridlune::app {
namespace {

constexpr std::uint8_t kPage[] = {'<', 'p', '>'};
constexpr std::uint8_t kScript[] = {'j', 's'};

// The page and script bytes are reused, as the lookup is judged by key and media type alone. The
// PNG entry holds script bytes, so its type cannot come from its contents.
const AssetEntry kEntries[] = {
    {"/index.html", kPage, sizeof kPage},
    {"/assets/index-AbCdEfGh.js", kScript, sizeof kScript},
    {"/assets/caf\xc3\xa9 x.css", kScript, sizeof kScript},
    {"/docs.html", kPage, sizeof kPage},
    {"/guide/index.html", kPage, sizeof kPage},
    {"/gridlune-app-icon.png", kScript, sizeof kScript},
};

TEST(ResolveAsset, FollowsTheLookupRules) {
  const InterfaceAssets assets(kEntries, false);
  const struct {
    const char* path;
    const char* key;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index.html?x=1#frag", "/index.html", "text/html"},
      {"/assets/index-AbCdEfGh.js", "/assets/index-AbCdEfGh.js", "text/javascript"},
      {"/assets/index-AbCdEfGh.js/", "/assets/index-AbCdEfGh.js", "text/javascript"},
      {"/assets/caf%C3%A9%20x.css", "/assets/caf\xc3\xa9 x.css", "text/css"},
      {"/assets\\index-AbCdEfGh.js", "/assets/index-AbCdEfGh.js", "text/javascript"},
      {"/docs", "/docs.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      {"/guide/", "/guide/index.html", "text/html"},
      // A route of the interface, or a missing asset, ends at the entry page.
      {"/analysis", "/index.html", "text/html"},
      {"/assets/missing-XXXXXXXX.js", "/index.html", "text/html"},
      {"/../../etc/passwd", "/index.html", "text/html"},
      {"/gridlune-app-icon.png", "/gridlune-app-icon.png", "image/png"},
  };
  // The type belongs to the entry found, not to the path asked for: a missing .js file is answered
  // as text/html because the entry page stands in for it.
  for (const auto& c : cases) {
    const auto r = resolve_asset(assets, c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->entry->key, c.key) << c.path;
    EXPECT_EQ(r->media_type, c.type) << c.path;
  }
}

TEST(ResolveAsset, FailsOnlyWithoutAnEntryPage) {
  // With no /index.html there is nothing to fall back to, so an unknown path becomes an error that
  // quotes it.
  const AssetEntry only_script[] = {{"/a.js", kScript, sizeof kScript}};
  const InterfaceAssets assets(only_script, false);
  const auto r = resolve_asset(assets, "/analysis");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "asset not found: /analysis");
  EXPECT_EQ(media_type_of("/x.svg"), "image/svg+xml");
  EXPECT_EQ(media_type_of("/x"), "application/octet-stream");
}

// Points into the source tree fixed at compile time, so the full comparison needs that tree on the
// machine running the test.
std::filesystem::path dist_dir() {
  return std::filesystem::path(GRIDLUNE_SOURCE_DIR) / "frontend" / "dist";
}

// Every embedded entry is one file of the interface's build, byte for byte, and every file of
// the build is embedded.
TEST(EmbeddedAssets, RoundTripTheInterfaceBuild) {
  const InterfaceAssets assets = embedded_interface_assets();
  ASSERT_FALSE(assets.entries().empty());
  std::set<std::string> keys;
  for (const AssetEntry& e : assets.entries()) {
    // insert reports false for a key already seen, so this catches duplicates.
    EXPECT_TRUE(keys.insert(std::string(e.key)).second) << e.key;
    EXPECT_EQ(e.key.front(), '/');
    const auto bytes = assets.contents(e);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->size(), e.served_size) << e.key;
  }
  ASSERT_TRUE(assets.find("/index.html"));
  if (!embedded_interface_is_built())
    GTEST_SKIP() << "this build embeds the stand-in page (GRIDLUNE_INTERFACE=OFF)";
  std::size_t files = 0;
  for (const auto& f : std::filesystem::recursive_directory_iterator(dist_dir())) {
    if (!f.is_regular_file())
      continue;
    ++files;
    // generic_string writes forward slashes on every platform, as the keys have them.
    const std::string key = "/" + std::filesystem::relative(f.path(), dist_dir()).generic_string();
    const AssetEntry* e = assets.find(key);
    ASSERT_TRUE(e) << key << " is not embedded (rebuild after building the interface)";
    // Binary mode keeps Windows from translating line ends, which would spoil the byte comparison.
    std::ifstream in(f.path(), std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    EXPECT_EQ(*assets.contents(*e), file) << key;
  }
  // Keys are unique and each file was found, so equal counts mean that no embedded entry lacks a
  // file.
  EXPECT_EQ(files, assets.entries().size());
}

TEST(EmbeddedAssets, DamagedStreamIsAnError) {
  const InterfaceAssets assets = embedded_interface_assets();
  if (!assets.compressed())
    GTEST_SKIP() << "this build stores the files uncompressed";
  const AssetEntry& first = assets.entries().front();
  // Keeps the first half of the stored bytes while served_size still gives the full length, so the
  // stream ends too early.
  std::vector<std::uint8_t> cut(first.stored.begin(),
                                first.stored.begin() + first.stored.size() / 2);
  const AssetEntry broken{first.key, cut, first.served_size};
  const auto r = assets.contents(broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "damaged embedded asset: " + std::string(first.key));
}

} // namespace
} // namespace gridlune::app
