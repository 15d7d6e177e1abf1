// The interface's local caches under the application root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "command_fixture.hpp"

namespace gridlune::commands {
namespace {

namespace fs = std::filesystem;
using test::CommandFixture;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TrackSvgCache, LayerCheck) {
  CommandFixture f;
  struct Case {
    const char* layer_json; // the value of "layer", or nullptr for no key
    const char* file;       // the file read, or nullptr when the layer is refused
    const char* shown;      // the layer as the error shows it
  };
  const Case cases[] = {
      {nullptr, "active.svg", ""},
      {"null", "active.svg", ""},
      {"\"inactive\"", "inactive.svg", ""},
      {"\"a-1\"", "a-1.svg", ""},
      {"\"Active\"", nullptr, "Active"},
      {"\"a b\"", nullptr, "a b"},
      {"\"a.b\"", nullptr, "a.b"},
      {"\"../x\"", nullptr, "../x"},
      {"\"a/b\"", nullptr, "a/b"},
      {"\"\"", nullptr, ""},
      {"\"ü\"", nullptr, "ü"},
  };
  for (const auto& c : cases) {
    std::string args =
        R"({"trackId":7,"svg":"<svg>)" + std::string(c.file ? c.file : "") + R"(</svg>")";
    if (c.layer_json)
      args += std::string(R"(,"layer":)") + c.layer_json;
    args += "}";
    const std::string write = f.text("write_track_svg", args);
    const std::string read = f.text("read_track_svg", args);
    if (c.file == nullptr) {
      EXPECT_EQ(write, std::string("ERR:invalid track svg layer: ") + c.shown) << args;
      EXPECT_EQ(read, write);
    } else {
      EXPECT_EQ(write, "null") << args;
      EXPECT_EQ(read, std::string("\"<svg>") + c.file + "</svg>\"") << args;
      EXPECT_TRUE(fs::exists(f.dir / "root" / "cache" / "track" / "7" / c.file));
    }
  }
  // Only the three allowed files were ever created.
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(f.dir / "root"))
    n += e.is_regular_file();
  EXPECT_EQ(n, 3u);
}

TEST(TrackSvgCache, ReadsNullUntilWrittenAndTrackZero) {
  CommandFixture f;
  EXPECT_EQ(f.text("read_track_svg", R"({"trackId":18446744073709551615})"), "null");
  EXPECT_EQ(f.text("write_track_svg", R"({"trackId":0,"svg":"a\"b"})"), "null");
  EXPECT_EQ(read_text(f.dir / "root" / "cache" / "track" / "0" / "active.svg"), "a\"b");
  EXPECT_EQ(f.text("read_track_svg", R"({"trackId":0,"layer":"active"})"), R"("a\"b")");
  // A folder where the file should be: the system's text.
  fs::create_directories(f.dir / "root" / "cache" / "track" / "1" / "active.svg");
  const std::string err = f.text("read_track_svg", R"({"trackId":1})");
  EXPECT_TRUE(err.starts_with("ERR:") && err.find("(os error") != std::string::npos) << err;
}

TEST(OtherCaches, AssetsAndErrorCodesKeepAnyText) {
  CommandFixture f;
  EXPECT_EQ(f.text("read_track_assets"), "null");
  EXPECT_EQ(f.text("read_business_error_codes"), "null");
  EXPECT_EQ(f.text("write_track_assets", R"({"assets":"{\"tracks\":[]}"})"), "null");
  EXPECT_EQ(f.text("write_business_error_codes", R"({"content":"not json 中文\n"})"), "null");
  EXPECT_EQ(read_text(f.dir / "root" / "cache" / "track" / "assets.json"), R"({"tracks":[]})");
  EXPECT_EQ(read_text(f.dir / "root" / "cache" / "businessError" / "error-codes.json"),
            "not json 中文\n");
  EXPECT_EQ(f.text("read_business_error_codes"), R"("not json 中文\n")");
  // Bytes that are not UTF-8 are reported, not passed on.
  std::ofstream(f.dir / "root" / "cache" / "track" / "assets.json", std::ios::binary) << "\xff\xfe";
  EXPECT_EQ(f.text("read_track_assets"), "ERR:stream did not contain valid UTF-8");
  // A write whose folder cannot be created reports the system's text and writes nothing.
  fs::remove_all(f.dir / "root" / "cache" / "businessError");
  std::ofstream(f.dir / "root" / "cache" / "businessError") << "x";
  const std::string err = f.text("write_business_error_codes", R"({"content":"y"})");
  EXPECT_TRUE(err.starts_with("ERR:") && err.find("(os error") != std::string::npos) << err;
}

// A file where a cache folder should be is no "nothing cached": every read answers the system's
// text, so the interface learns why its cache never fills.
TEST(OtherCaches, AFileWhereTheCacheFolderShouldBeIsReported) {
  for (const char* blocker : {"cache", "cache/track", "cache/businessError"}) {
    SCOPED_TRACE(blocker);
    CommandFixture f;
    fs::create_directories((f.dir / "root" / blocker).parent_path());
    std::ofstream(f.dir / "root" / blocker) << "x";
    const bool track = std::string_view(blocker) != "cache/businessError";
    for (const char* command : {"read_track_assets", "read_business_error_codes"}) {
      const std::string reply = f.text(command);
      const bool blocked = track ? std::string_view(command) == "read_track_assets" ||
                                       std::string_view(blocker) == "cache"
                                 : std::string_view(command) == "read_business_error_codes";
      if (blocked) {
        EXPECT_TRUE(reply.starts_with("ERR:") && reply.find("(os error") != std::string::npos)
            << command << ": " << reply;
      } else {
        EXPECT_EQ(reply, "null") << command;
      }
    }
    const std::string svg = f.text("read_track_svg", R"({"trackId":3})");
    EXPECT_EQ(svg.starts_with("ERR:"), track) << svg;
  }
}

} // namespace
} // namespace gridlune::commands
