#include "gridlune/platform/replace_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gridlune/platform/path_text.hpp"
#include "gridlune/testkit/temp_dir.hpp"

#if defined(__linux__)
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace gridlune::platform {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  return out;
}

TEST(WriteFileReplacing, ReplacesWholeAndLeavesNoTemporaryFile) {
  const gridlune::testkit::TempDir dir("gridlune-replace");
  ASSERT_TRUE(write_file_replacing(dir / "a.json", std::string_view("first")));
  ASSERT_TRUE(write_file_replacing(dir / "a.json", std::string_view("second")));
  EXPECT_EQ(slurp(dir / "a.json"), "second");
  // A write whose folder is flushed later by its caller replaces the file all the same.
  ASSERT_TRUE(write_file_replacing(dir / "a.json", std::string_view("deferred"),
                                   FileAccess::Default, FolderSync::Deferred));
  EXPECT_EQ(slurp(dir / "a.json"), "deferred");
  sync_directory(dir.path());
  // The writer callback gets a fresh temporary path beside the target.
  fs::path seen;
  ASSERT_TRUE(write_file_replacing(dir / "a.json", [&](const fs::path& tmp) {
    seen = tmp;
    std::ofstream(tmp, std::ios::binary) << "third";
    return std::expected<void, std::string>{};
  }));
  EXPECT_EQ(seen.parent_path(), dir.path());
  EXPECT_NE(seen.filename(), "a.json");
  EXPECT_EQ(slurp(dir / "a.json"), "third");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.json"});
}

// Asking for the writeback of a range is a hint that changes nothing in the file: bytes written
// into a range already handed over, before or after its end, and past the end of the file all
// land; a closed file refuses the request.
TEST(NewFile, StartingAWritebackKeepsEveryByteWritten) {
  const gridlune::testkit::TempDir dir("gridlune-newfile");
  auto file = NewFile::create(dir / "out.bin");
  ASSERT_TRUE(file.has_value()) << file.error();
  std::string expected(3 * 4096 + 100, '\0');
  const auto put = [&](std::uint64_t offset, std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    ASSERT_TRUE(file->write_at(offset, {bytes, text.size()}).has_value());
    expected.replace(static_cast<std::size_t>(offset), text.size(), text);
  };
  ASSERT_TRUE(file->truncate(expected.size()).has_value());
  put(0, std::string(5000, 'a'));
  struct Range {
    std::uint64_t offset, length;
  };
  for (const Range r : {Range{0, 4096}, Range{4096, 0}, Range{100, 1}, Range{1'000'000, 10}}) {
    const auto started = file->start_writeback(r.offset, r.length);
    EXPECT_TRUE(started.has_value()) << r.offset << ": " << started.error();
  }
  put(10, "bc");
  put(4095, "de");
  put(3 * 4096, std::string(100, 'f'));
  ASSERT_TRUE(file->start_writeback(0, 0).has_value());
  ASSERT_TRUE(file->close().has_value());
  EXPECT_EQ(slurp(dir / "out.bin"), expected);
  EXPECT_FALSE(file->start_writeback(0, 0).has_value());
}

// The temporary file's name stays short whatever the target's, so a target name near the
// file-name limit (255 bytes) can be written; the stem is never cut inside a character.
TEST(WriteFileReplacing, TargetNamesUpToTheLimitGetAShortTemporaryName) {
  const gridlune::testkit::TempDir dir("gridlune-replace");
  struct Case {
    std::string name;
  };
  const std::string e_acute = "\xC3\xA9"; // two bytes
  const Case cases[] = {
      {std::string(252, 'a') + ".ld"},           // 255 bytes
      {std::string(235, 'b') + ".ld"},           // 238 bytes
      {std::string(31, 'c') + e_acute + ".ldx"}, // a character across the cut
      {"short.json"},
  };
  for (const auto& c : cases) {
    const fs::path target = dir / path_from_text(c.name);
    fs::path seen;
    const auto written = write_file_replacing(target, [&](const fs::path& tmp) {
      seen = tmp;
      std::ofstream(tmp, std::ios::binary) << "data";
      return std::expected<void, std::string>{};
    });
    ASSERT_TRUE(written) << c.name.size() << " bytes: " << written.error();
    EXPECT_EQ(slurp(target), "data");
    const std::string tmp_name = path_to_text(seen.filename());
    EXPECT_LE(tmp_name.size(), 32u + 21u) << tmp_name;
    EXPECT_EQ(path_from_text(tmp_name), seen.filename()) << "not valid text: " << tmp_name;
    fs::remove(target);
  }
}

TEST(WriteFileReplacing, AFailureKeepsTheOldFileAndRemovesTheTemporaryOne) {
  const gridlune::testkit::TempDir dir("gridlune-replace");
  ASSERT_TRUE(write_file_replacing(dir / "a.json", std::string_view("old")));
  // The callback's own error comes back unchanged, after it wrote part of the file.
  const auto failed = write_file_replacing(dir / "a.json", [](const fs::path& tmp) {
    std::ofstream(tmp, std::ios::binary) << "half";
    return std::expected<void, std::string>(std::unexpected("disk full"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk full");
  EXPECT_EQ(slurp(dir / "a.json"), "old");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.json"});
  // A missing folder: the system's text.
  const auto missing = write_file_replacing(dir / "missing" / "a.json", std::string_view("x"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error "), std::string::npos) << missing.error();
  // A folder in the way of the rename: the system's text, the temporary file gone.
  fs::create_directories(dir / "taken" / "inner");
  const auto blocked = write_file_replacing(dir / "taken", std::string_view("x"));
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();
  EXPECT_EQ(entries(dir.path()).size(), 2u);
}

#ifndef _WIN32
TEST(WriteFileReplacing, OwnerOnlyFilesAreNeverReadableByOthers) {
  const gridlune::testkit::TempDir dir("gridlune-replace");
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  // Even over a file that others could read, the new content is the owner's alone.
  std::ofstream(dir / "session.json") << "old";
  fs::permissions(dir / "session.json", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(write_file_replacing(dir / "session.json", "secret", FileAccess::OwnerOnly));
  EXPECT_EQ(mode(dir / "session.json"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(slurp(dir / "session.json"), "secret");
  // The default leaves the permissions to the process's umask, as any new file.
  ASSERT_TRUE(write_file_replacing(dir / "config.json", "{}"));
  EXPECT_NE(mode(dir / "config.json") & fs::perms::owner_read, fs::perms::none);
  EXPECT_EQ(entries(dir.path()).size(), 2u);
}
#endif

void put_aged(const fs::path& p, std::chrono::seconds age) {
  std::ofstream(p, std::ios::binary) << "left over";
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

// The next write to a target removes the temporaries that earlier writes to it left behind, once
// they are a minute old; anything else in the folder stays.
TEST(WriteFileReplacing, TheNextWriteRemovesStaleTemporariesOfItsTarget) {
  gridlune::testkit::TempDir temp("gridlune-replace");
  const fs::path dir = temp.path();
  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool removed;
  };
  const Case cases[] = {
      {"out.0123456789abcdef.tmp", std::chrono::seconds(120), true},
      {"out.fedcba9876543210.tmp", std::chrono::seconds(61), true},
      {"out.00000000000000aa.tmp", std::chrono::seconds(5), false},     // a write still going on
      {"other.0123456789abcdef.tmp", std::chrono::seconds(120), false}, // another target's
      {"out.ABCDEF0123456789.tmp", std::chrono::seconds(120), false},   // not the form
      {"out.0123456789abcde.tmp", std::chrono::seconds(120), false},
      {"out.0123456789abcdef.tmp.bak", std::chrono::seconds(120), false},
      {"out.tmp", std::chrono::seconds(120), false},
  };
  for (const auto& c : cases)
    put_aged(dir / c.name, c.age);
  ASSERT_TRUE(write_file_replacing(dir / "out.ld", std::string_view("data")));
  for (const auto& c : cases)
    EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_EQ(slurp(dir / "out.ld"), "data");
}

TEST(RemoveStaleTemporaries, TheProgramsFoldersAreSweptAtEveryDepth) {
  gridlune::testkit::TempDir temp("gridlune-replace");
  const fs::path root = temp.path();
  fs::create_directories(root / "ibt-meta");
  fs::create_directories(root / "cache" / "track");
  put_aged(root / "config.0123456789abcdef.tmp", std::chrono::seconds(300));
  put_aged(root / "ibt-meta" / "x.0123456789abcdef.tmp", std::chrono::seconds(300));
  put_aged(root / "cache" / "track" / "7.0123456789abcdef.tmp", std::chrono::seconds(300));
  put_aged(root / "cache" / "track" / "8.0123456789abcdef.tmp", std::chrono::seconds(1));
  put_aged(root / "cache" / "track" / "7.svg", std::chrono::seconds(300));
  EXPECT_EQ(remove_stale_temporaries_below(root), 3u);
  EXPECT_FALSE(fs::exists(root / "ibt-meta" / "x.0123456789abcdef.tmp"));
  EXPECT_TRUE(fs::exists(root / "cache" / "track" / "8.0123456789abcdef.tmp"));
  EXPECT_TRUE(fs::exists(root / "cache" / "track" / "7.svg"));
  EXPECT_EQ(remove_stale_temporaries_below(root / "missing"), 0u);
}

#if defined(__linux__)
// A writer killed in the middle of a write leaves its temporary file (and the old target) behind;
// once that file is stale, the next write to the target takes it away.
TEST(WriteFileReplacing, AKilledWritersTemporaryIsRemovedByTheNextWrite) {
  gridlune::testkit::TempDir temp("gridlune-replace");
  const fs::path dir = temp.path();
  const fs::path target = dir / "out.ld";
  ASSERT_TRUE(write_file_replacing(target, std::string_view("old")));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)write_file_replacing(target,
                               [&](const fs::path& tmp) -> std::expected<void, std::string> {
                                 std::ofstream(tmp, std::ios::binary) << std::string(4096, 'x');
                                 const char one = 1;
                                 (void)!::write(ready[1], &one, 1);
                                 for (;;)
                                   ::pause();
                               });
    ::_exit(0);
  }
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);

  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (is_temporary_name(path_to_text(e.path().filename())))
      left.push_back(e.path());
  }
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(slurp(target), "old");
  // A write within the minute leaves it: it could belong to a writer still at work.
  ASSERT_TRUE(write_file_replacing(target, std::string_view("new")));
  EXPECT_TRUE(fs::exists(left.front()));
  fs::last_write_time(left.front(), fs::file_time_type::clock::now() - std::chrono::seconds(90));
  ASSERT_TRUE(write_file_replacing(target, std::string_view("newer")));
  EXPECT_FALSE(fs::exists(left.front()));
  EXPECT_EQ(slurp(target), "newer");
}
#endif

} // namespace
} // namespace gridlune::platform
