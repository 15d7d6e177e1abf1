// The metadata index operations over folders built in temporary directories. Records are built
// by a spy that counts its calls, so "served from the index" is observable.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "../format-ibt/lap_file.hpp"
#include "gridlune/core/ibt/file_info.hpp"
#include "gridlune/core/ibt/meta_index.hpp"
#include "gridlune/core/ibt/meta_scan.hpp"
#include "gridlune/core/ibt/path_text.hpp"
#include "gridlune/core/ibt/telemetry_listing.hpp"
#include "gridlune/core/ibt/view_cache.hpp"
#include "gridlune/platform/event_sink.hpp"
#include "gridlune/platform/replace_file.hpp"
#include "gridlune/testkit/temp_dir.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace gridlune::core::ibt {
namespace {

namespace fs = std::filesystem;
using records::TelemetryFileInfo;

// The payloads of the scan events, in order.
class CapturingSink : public platform::EventSink {
public:
  void emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(name, "ibt-meta://scan");
    payloads.emplace_back(payload);
  }
  std::mutex mutex_;
  std::vector<std::string> payloads;
};

std::string progress(std::uint64_t total, std::uint64_t fresh, std::uint64_t ok,
                     std::uint64_t failed, bool finished) {
  return "{\"total\":" + std::to_string(total) + ",\"newCount\":" + std::to_string(fresh) +
         ",\"succeeded\":" + std::to_string(ok) + ",\"failed\":" + std::to_string(failed) +
         ",\"finished\":" + (finished ? "true" : "false") + "}";
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MetaScanTest : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = temp_.path();
    data_ = root_ / "tel";
    meta_ = root_ / "ibt-meta";
    fs::create_directories(data_);
  }

  // Writes a file in the data folder; contents starting with "bad" fail to build.
  std::string put(const std::string& name, const std::string& content, const fs::path& dir = {}) {
    const fs::path folder = dir.empty() ? data_ : dir;
    std::ofstream(folder / name, std::ios::binary) << content;
    return join_path_text(path_to_text(folder), name);
  }

  // The spy builder: the record carries the file's content so a rebuilt record is visible.
  FileInfoBuilder builder() {
    return [this](const std::string& path) -> std::expected<TelemetryFileInfo, std::string> {
      {
        std::lock_guard lock(mutex_);
        ++builds_[path];
      }
      if (build_delay_.count() > 0)
        std::this_thread::sleep_for(build_delay_);
      const std::string content = slurp(path_from_text(path));
      if (content.starts_with("bad"))
        return std::unexpected(std::string("ibt 文件太小: 3 bytes"));
      TelemetryFileInfo info;
      info.file_path = path;
      info.display_name = content;
      info.tick_rate = 60;
      info.laps.push_back({});
      info.laps.back().display_text = "Lap 1 · 0:00.000";
      return info;
    };
  }

  MetaStore store() {
    MetaStore s;
    s.folder = meta_;
    s.build = builder();
    s.files = &times_;
    s.warn = [this](std::string_view m) {
      std::lock_guard lock(mutex_);
      warnings_.emplace_back(m);
    };
    return s;
  }
  std::expected<std::vector<TelemetryFileInfo>, std::string> scan(const fs::path& dir) {
    return run_ibt_meta_scan(path_to_text(dir), store(), sink_);
  }
  std::expected<TelemetryFileInfo, std::string> analyze(const std::string& path) {
    return cached_file_info(path, store());
  }

  int builds(const std::string& path) {
    std::lock_guard lock(mutex_);
    return builds_[path];
  }
  int total_builds() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [p, c] : builds_)
      n += c;
    return n;
  }
  MetaIndex index() { return load_meta_index(meta_); }
  std::vector<std::string> index_paths() {
    std::vector<std::string> paths;
    for (const auto& [p, e] : index())
      paths.push_back(p);
    return paths;
  }

  gridlune::testkit::TempDir temp_{"gridlune-meta"};
  fs::path root_, data_, meta_;
  platform::FakeFileTimes times_;
  CapturingSink sink_;
  std::vector<std::string> warnings_;
  std::mutex mutex_;
  std::map<std::string, int> builds_;
  std::chrono::milliseconds build_delay_{0};
};

TEST_F(MetaScanTest, EmptyFolderSendsTwoEventsAndLeavesAnEmptyIndexFile) {
  auto result = scan(data_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->empty());
  EXPECT_EQ(sink_.payloads,
            (std::vector<std::string>{progress(0, 0, 0, 0, false), progress(0, 0, 0, 0, true)}));
  ASSERT_TRUE(fs::exists(meta_ / "ibt-meta-index.jsonl"));
  EXPECT_EQ(fs::file_size(meta_ / "ibt-meta-index.jsonl"), 0u);
}

TEST_F(MetaScanTest, ListsOnlyFilesWithTheExactIbtExtension) {
  const std::string a = put("a.ibt", "A");
  const std::string ab = put("a.b.ibt", "AB");
  put("x.IBT", "X");
  put("z.ibt.bak", "Z");
  put(".ibt", "dot");
  put("noext", "N");
  fs::create_directory(data_ / "y.ibt");
#ifndef _WIN32
  // A FIFO is no recording: reading it would wait for a writer.
  ASSERT_EQ(::mkfifo((data_ / "f.ibt").c_str(), 0600), 0);
#endif
  auto result = scan(data_);
  ASSERT_TRUE(result) << result.error();
  std::vector<std::string> paths;
  for (const auto& r : *result)
    paths.push_back(r.file_path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{ab, a}));
  EXPECT_EQ(total_builds(), 2);
  EXPECT_EQ(sink_.payloads.size(), 4u);
}

TEST_F(MetaScanTest, CountsFailuresAndCachedFilesInTheEvents) {
  const std::string good = put("good.ibt", "G");
  const std::string cached = put("cached.ibt", "C");
  const std::string bad = put("bad.ibt", "bad");
  times_.set_created(path_from_text(good), 3'000'000'000);
  times_.set_created(path_from_text(cached), 5'000'000'000);
  times_.set_created(path_from_text(bad), 4'000'000'000);
  ASSERT_TRUE(analyze(cached));

  auto result = scan(data_);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(sink_.payloads.size(), 5u);
  EXPECT_EQ(sink_.payloads.front(), progress(3, 2, 0, 0, false));
  for (std::size_t i = 1; i < 4; ++i)
    EXPECT_NE(sink_.payloads[i].find("\"finished\":false"), std::string::npos);
  EXPECT_EQ(sink_.payloads[3], progress(3, 2, 2, 1, false));
  EXPECT_EQ(sink_.payloads.back(), progress(3, 2, 2, 1, true));
  // Newest first: cached (5 s), bad (4 s, left out), good (3 s).
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[0].file_path, cached);
  EXPECT_EQ((*result)[1].file_path, good);
  EXPECT_EQ(builds(cached), 1); // from analyze_file only
  EXPECT_EQ(builds(good), 1);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], "[IbtMeta] 解析失败 " + bad + ": ibt 文件太小: 3 bytes");
  // Nothing is stored for the failed file.
  EXPECT_EQ(index_paths(), (std::vector<std::string>{cached, good}));
  EXPECT_FALSE(fs::exists(meta_ / meta_file_name(bad)));
}

TEST_F(MetaScanTest, SecondScanIsServedFromTheIndexWithoutBuilding) {
  for (int i = 0; i < 5; ++i)
    put("f" + std::to_string(i) + ".ibt", "content " + std::to_string(i));
  auto first = scan(data_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(total_builds(), 5);
  const std::string index_text = slurp(meta_ / "ibt-meta-index.jsonl");

  sink_.payloads.clear();
  auto second = scan(data_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(total_builds(), 5);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(sink_.payloads.front(), progress(5, 0, 0, 0, false));
  EXPECT_EQ(sink_.payloads.back(), progress(5, 0, 5, 0, true));
  EXPECT_EQ(slurp(meta_ / "ibt-meta-index.jsonl"), index_text);
}

// A first scan of a larger folder writes its metadata files beside the builds: every built file
// ends with its entry and a metadata file that reads back as its record, failed ones with
// neither, no temporary file is left, and the next scan builds nothing.
TEST_F(MetaScanTest, AFirstScanOfManyFilesIndexesEveryBuiltFile) {
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i)
    put("f" + std::to_string(i) + ".ibt", (i % 10 == 3 ? "bad " : "content ") + std::to_string(i));
  auto first = scan(data_);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), std::size_t{kFiles - 4});
  const MetaIndex built = index();
  EXPECT_EQ(built.size(), first->size());
  for (const auto& record : *first) {
    const auto entry = built.find(record.file_path);
    ASSERT_NE(entry, built.end()) << record.file_path;
    EXPECT_EQ(read_meta_file(meta_, entry->second.meta_file), record) << record.file_path;
  }
  for (const auto& e : fs::directory_iterator(meta_))
    EXPECT_FALSE(platform::is_temporary_name(e.path().filename().string())) << e.path();

  auto second = scan(data_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(total_builds(), kFiles + 4); // only the failed ones again
  EXPECT_EQ(*second, *first);
}

// Opening the library scans its folder each time; when no entry changed, the index file is not
// written again (its time is set back to spot any rewrite), but any change, a dropped garbage
// line included, writes it.
TEST_F(MetaScanTest, AScanThatChangesNoEntryLeavesTheIndexFileAlone) {
  for (int i = 0; i < 3; ++i)
    put("f" + std::to_string(i) + ".ibt", "content " + std::to_string(i));
  ASSERT_TRUE(scan(data_));
  const fs::path file = meta_ / "ibt-meta-index.jsonl";
  const std::string text = slurp(file);
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  const auto set_back = [&] { fs::last_write_time(file, old_time); };
  // A time set on Windows may keep whole seconds only; a rewrite makes it now, two days later.
  const auto rewritten = [&] {
    return fs::last_write_time(file) > old_time + std::chrono::hours(1);
  };

  set_back();
  ASSERT_TRUE(scan(data_));
  EXPECT_FALSE(rewritten());
  EXPECT_EQ(slurp(file), text);

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"a new file", [&] { put("f9.ibt", "content 9"); }},
      {"a removed file", [&] { fs::remove(data_ / "f0.ibt"); }},
      {"a garbage line", [&] { std::ofstream(file, std::ios::app) << "garbage\n"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    set_back();
    ASSERT_TRUE(scan(data_));
    EXPECT_TRUE(rewritten());
    EXPECT_EQ(slurp(file), format_meta_index(index()));
    EXPECT_EQ(slurp(file).find("garbage"), std::string::npos);
  }
}

TEST_F(MetaScanTest, IndexAndMetadataFilesHaveTheirExactForms) {
  const std::string a = put("a.ibt", "A");
  times_.set_modified(path_from_text(a), 1'700'000'123'999'999'999); // the fraction is dropped
  ASSERT_TRUE(scan(data_));
  MetaIndexEntry expected{a, 1, 1'700'000'123, meta_file_name(a), 2};
  EXPECT_EQ(slurp(meta_ / "ibt-meta-index.jsonl"), format_meta_index_line(expected) + "\n");
  const std::string meta = slurp(meta_ / meta_file_name(a));
  auto info = records::from_json<TelemetryFileInfo>(meta);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(meta, *info->to_json()); // compact, nothing after it
  EXPECT_EQ(info->display_name, "A");
}

TEST_F(MetaScanTest, AGrownFileIsBuiltAgainByBothOperations) {
  const std::string a = put("a.ibt", "short");
  ASSERT_TRUE(scan(data_));
  put("a.ibt", "short and then some more"); // the simulator was still writing it

  auto rescanned = scan(data_);
  ASSERT_TRUE(rescanned) << rescanned.error();
  ASSERT_EQ(rescanned->size(), 1u);
  EXPECT_EQ((*rescanned)[0].display_name, "short and then some more");
  EXPECT_EQ(builds(a), 2);
  EXPECT_EQ(index().at(a).size, 24u);

  put("a.ibt", "grown once more, now for analyze_file");
  auto analyzed = analyze(a);
  ASSERT_TRUE(analyzed) << analyzed.error();
  EXPECT_EQ(analyzed->display_name, "grown once more, now for analyze_file");
  EXPECT_EQ(builds(a), 3);
  // Unchanged now: both serve the stored record.
  ASSERT_TRUE(analyze(a));
  ASSERT_TRUE(scan(data_));
  EXPECT_EQ(builds(a), 3);
}

TEST_F(MetaScanTest, TheModificationSecondDecidesLikeTheSize) {
  const std::string a = put("a.ibt", "AAAA");
  const fs::path p = path_from_text(a);
  times_.set_modified(p, 1'700'000'000'100'000'000);
  ASSERT_TRUE(analyze(a));
  // Rewritten with the same size within the same second: the stored record stands.
  put("a.ibt", "BBBB");
  times_.set_modified(p, 1'700'000'000'900'000'000);
  auto same_second = analyze(a);
  ASSERT_TRUE(same_second);
  EXPECT_EQ(same_second->display_name, "AAAA");
  ASSERT_TRUE(scan(data_));
  EXPECT_EQ(builds(a), 1);
  // A later second with the same size: both operations build again.
  times_.set_modified(p, 1'700'000'001'000'000'000);
  auto rescanned = scan(data_);
  ASSERT_TRUE(rescanned);
  EXPECT_EQ((*rescanned)[0].display_name, "BBBB");
  EXPECT_EQ(builds(a), 2);
  times_.set_modified(p, 1'700'000'002'000'000'000);
  ASSERT_TRUE(analyze(a));
  EXPECT_EQ(builds(a), 3);
}

TEST_F(MetaScanTest, AFileModifiedBefore1970IsWrittenButNeverIndexed) {
  const std::string a = put("a.ibt", "A");
  times_.set_modified(path_from_text(a), -1);
  ASSERT_TRUE(analyze(a));
  ASSERT_TRUE(analyze(a));
  EXPECT_EQ(builds(a), 2);
  EXPECT_TRUE(fs::exists(meta_ / meta_file_name(a)));
  EXPECT_TRUE(index().empty());
  sink_.payloads.clear();
  ASSERT_TRUE(scan(data_));
  EXPECT_EQ(sink_.payloads.front(), progress(1, 1, 0, 0, false));
  EXPECT_EQ(builds(a), 3);
}

TEST_F(MetaScanTest, StaleSchemaMissingMetadataAndBadIndexLinesAreRebuilt) {
  const std::string a = put("a.ibt", "A");
  const std::string b = put("b.ibt", "B");
  const std::string c = put("c.ibt", "C");
  ASSERT_TRUE(scan(data_));
  ASSERT_EQ(total_builds(), 3);

  // a: its line loses the schema; b: its metadata file is deleted; c: untouched. Garbage lines
  // and a line for another file are mixed in.
  MetaIndex idx = index();
  std::string text = "garbage\n";
  std::string line_a = format_meta_index_line(idx.at(a));
  line_a.erase(line_a.find(",\"schema\":2"), 11);
  text += line_a + "\n";
  text += format_meta_index_line(idx.at(b)) + "\n";
  text += format_meta_index_line(idx.at(c)) + "\n";
  std::ofstream(meta_ / "ibt-meta-index.jsonl", std::ios::binary) << text;
  fs::remove(meta_ / meta_file_name(b));
  ASSERT_EQ(index().at(a).schema, 0u);

  sink_.payloads.clear();
  ASSERT_TRUE(scan(data_));
  EXPECT_EQ(sink_.payloads.front(), progress(3, 2, 0, 0, false));
  EXPECT_EQ(builds(a), 2);
  EXPECT_EQ(builds(b), 2);
  EXPECT_EQ(builds(c), 1);
  EXPECT_EQ(index().at(a).schema, 2u);
  EXPECT_TRUE(fs::exists(meta_ / meta_file_name(b)));
}

TEST_F(MetaScanTest, AScanKeepsOnlyTheEntriesOfTheFolderItScanned) {
  const fs::path other = root_ / "other";
  fs::create_directories(other);
  const std::string a = put("a.ibt", "A");
  const std::string o = put("o.ibt", "O", other);
  const std::string loose = put("loose.ibt", "L", root_);
  ASSERT_TRUE(scan(data_));
  ASSERT_TRUE(analyze(loose));
  EXPECT_EQ(index_paths().size(), 2u);

  ASSERT_TRUE(scan(other));
  EXPECT_EQ(index_paths(), (std::vector<std::string>{o}));
  // Dropped entries leave their metadata files behind.
  EXPECT_TRUE(fs::exists(meta_ / meta_file_name(a)));
  EXPECT_TRUE(fs::exists(meta_ / meta_file_name(loose)));
  // A file that is gone is dropped too.
  fs::remove(path_from_text(o));
  ASSERT_TRUE(scan(other));
  EXPECT_TRUE(index().empty());
}

TEST_F(MetaScanTest, AnalyzeFileUsesTheIndexUntilTheFileChanges) {
  const std::string a = put("a.ibt", "A");
  auto first = analyze(a);
  ASSERT_TRUE(first) << first.error();
  auto second = analyze(a);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(builds(a), 1);

  // Another spelling of the same file is another key with its own metadata file.
  const std::string other_spelling = path_to_text(data_) + "//a.ibt";
  ASSERT_TRUE(analyze(other_spelling));
  EXPECT_EQ(index_paths().size(), 2u);
  EXPECT_NE(index().at(a).meta_file, index().at(other_spelling).meta_file);
}

TEST_F(MetaScanTest, ARecordWithANonFiniteNumberIsStillServedFromTheIndex) {
  const std::string a = put("a.ibt", "A");
  MetaStore s = store();
  int built = 0;
  s.build = [&](const std::string& path) -> std::expected<TelemetryFileInfo, std::string> {
    ++built;
    TelemetryFileInfo info;
    info.file_path = path;
    info.laps.emplace_back().max_speed = std::numeric_limits<double>::quiet_NaN();
    return info;
  };
  ASSERT_TRUE(cached_file_info(a, s));
  auto again = cached_file_info(a, s);
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::isnan(again->laps.at(0).max_speed));
  ASSERT_TRUE(run_ibt_meta_scan(path_to_text(data_), s, sink_));
  EXPECT_EQ(sink_.payloads.front(), progress(1, 0, 0, 0, false));
  EXPECT_EQ(built, 1);
}

TEST_F(MetaScanTest, AnalyzeFileReturnsBuildErrorsAndWritesNothing) {
  const std::string bad = put("bad.ibt", "bad");
  auto r = analyze(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ibt 文件太小: 3 bytes");
  EXPECT_FALSE(fs::exists(meta_ / meta_file_name(bad)));
  EXPECT_FALSE(fs::exists(meta_ / "ibt-meta-index.jsonl"));
}

TEST_F(MetaScanTest, MissingFolderOrAFileFailsWithoutEvents) {
  const std::string missing = path_to_text(root_ / "nope");
  auto r = run_ibt_meta_scan(missing, store(), sink_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "目录不存在: " + missing);
  const std::string file = put("a.ibt", "A");
  auto f = run_ibt_meta_scan(file, store(), sink_);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "目录不存在: " + file);
  EXPECT_TRUE(sink_.payloads.empty());
  EXPECT_FALSE(fs::exists(meta_ / "ibt-meta-index.jsonl"));
}

TEST_F(MetaScanTest, AnUnusableMetadataFolderStillReturnsRecords) {
  std::ofstream(root_ / "blocked", std::ios::binary) << "a file where the folder should be";
  meta_ = root_ / "blocked" / "ibt-meta";
  const std::string a = put("a.ibt", "A");
  auto scanned = scan(data_);
  ASSERT_TRUE(scanned) << scanned.error();
  EXPECT_EQ(scanned->size(), 1u);
  EXPECT_EQ(sink_.payloads.back(), progress(1, 1, 1, 0, true));
  EXPECT_TRUE(analyze(a));
}

TEST_F(MetaScanTest, OverlappingCallsLeaveACompleteIndex) {
  constexpr int kFiles = 16;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i)
    paths.push_back(put("f" + std::to_string(i) + ".ibt", "x"));
  // Slow builds make the calls overlap: each one's load-build-save spans the others.
  build_delay_ = std::chrono::milliseconds(5);

  const auto run_all = [&](auto&& call, int count) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        if (!call(i))
          ++failures;
      });
    }
    for (auto& t : threads)
      t.join();
    EXPECT_EQ(failures.load(), 0);
  };
  std::vector<std::string> expected = paths;
  std::sort(expected.begin(), expected.end());

  // Every file analysed on its own thread: no entry may be lost.
  run_all([&](int i) { return analyze(paths[static_cast<std::size_t>(i)]).has_value(); }, kFiles);
  EXPECT_EQ(index_paths(), expected);
  EXPECT_EQ(total_builds(), kFiles);

  // Overlapping scans of the folder after every file changed, with analyze_file calls mixed in.
  for (int i = 0; i < kFiles; ++i)
    put("f" + std::to_string(i) + ".ibt", "changed");
  run_all(
      [&](int i) {
        return i < 3 ? scan(data_).has_value()
                     : analyze(paths[static_cast<std::size_t>(i)]).has_value();
      },
      kFiles);
  EXPECT_EQ(index_paths(), expected);
  // Every line of the index is good, and no temporary file is left behind.
  const std::string text = slurp(meta_ / "ibt-meta-index.jsonl");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kFiles);
  for (const auto& e : fs::directory_iterator(meta_)) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
  // Each changed file was built exactly once more.
  EXPECT_EQ(total_builds(), 2 * kFiles);
  const int before = total_builds();
  ASSERT_TRUE(scan(data_));
  EXPECT_EQ(total_builds(), before);
}

// Synthetic IBT files through the real parser and lap scan: the scan builds each valid file once,
// and a second scan, with an empty parsed-file cache, parses nothing.
TEST_F(MetaScanTest, RealFilesAreParsedOnceThenServedFromTheIndex) {
  using format_ibt::test::lap_runs;
  using format_ibt::test::LapFile;
  const auto write_ibt = [&](const std::string& name,
                             std::initializer_list<std::pair<int, int>> runs) {
    LapFile f;
    f.laps(lap_runs(runs)).session_time();
    f.add("Speed", testkit::kFloat,
          [](std::uint64_t frame) { return 40.0 + static_cast<double>(frame % 7); });
    const auto bytes = f.build();
    std::ofstream(data_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return join_path_text(path_to_text(data_), name);
  };
  const std::string three = write_ibt("three.ibt", {{0, 120}, {1, 200}, {2, 210}, {3, 90}});
  const std::string two = write_ibt("two.ibt", {{0, 100}, {1, 180}, {2, 60}});
  const std::string corrupt = put("corrupt.ibt", "not an ibt file at all");

  IbtViewCache first_cache;
  MetaStore s = store();
  s.build = [&](const std::string& p) { return build_file_info(first_cache, p); };
  auto first = run_ibt_meta_scan(path_to_text(data_), s, sink_);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ(sink_.payloads.back(), progress(3, 3, 2, 1, true));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_TRUE(warnings_[0].starts_with("[IbtMeta] 解析失败 " + corrupt + ": ")) << warnings_[0];
  for (const auto& info : *first) {
    IbtViewCache fresh;
    auto direct = build_file_info(fresh, info.file_path);
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(info, *direct);
    EXPECT_FALSE(info.laps.empty());
  }

  IbtViewCache second_cache;
  s.build = [&](const std::string& p) { return build_file_info(second_cache, p); };
  sink_.payloads.clear();
  auto second = run_ibt_meta_scan(path_to_text(data_), s, sink_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(sink_.payloads.front(), progress(3, 1, 0, 0, false)); // only the corrupt file
  auto analyzed = cached_file_info(three, s);
  ASSERT_TRUE(analyzed) << analyzed.error();
  // Only the corrupt file was read again: the valid ones never reached the parser.
  EXPECT_EQ(second_cache.size(), 0u);
  EXPECT_TRUE(analyzed->file_path == three);
  EXPECT_TRUE(std::find(second->begin(), second->end(), *analyzed) != second->end());
}

// The program's store: a folder scan builds each record without keeping the parse (a scan of a
// large folder would otherwise hold every recording in memory), while analysing one file keeps
// it for the charts that follow.
#ifndef _WIN32
// A recording whose name is not UTF-8 (Latin-1 "é") cannot be named by a record: the scan warns
// of it and counts it as failed instead of leaving it out without a word.
TEST_F(MetaScanTest, ANameThatIsNotUtf8IsReportedAndCounted) {
  const std::string good = put("good.ibt", "G");
  std::ofstream(data_ / fs::path(std::string("caf\xe9.ibt"))) << "L";
  auto result = scan(data_);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].file_path, good);
  EXPECT_EQ(sink_.payloads.front(), progress(2, 1, 0, 1, false));
  EXPECT_EQ(sink_.payloads.back(), progress(2, 1, 1, 1, true));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], "[IbtMeta] " + std::string(kUnreadableNameText) + ": " +
                              join_path_text(path_to_text(data_), "caf\uFFFD.ibt"));
  EXPECT_EQ(index_paths(), std::vector<std::string>{good});
}
#endif

TEST_F(MetaScanTest, TheProgramsScanKeepsNoParsedFile) {
  format_ibt::test::LapFile lap_file;
  lap_file.laps(format_ibt::test::lap_runs({{0, 200}, {1, 200}}));
  for (const char* name : {"a.ibt", "b.ibt", "c.ibt"})
    ASSERT_TRUE(lap_file.builder().write_to(data_ / name));
  IbtViewCache cache;
  MetaStore program = default_meta_store(cache);
  program.folder = meta_;
  auto listed = run_ibt_meta_scan(path_to_text(data_), program, sink_);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 3u);
  for (const auto& info : *listed)
    EXPECT_EQ(info.laps.size(), 2u) << info.file_path;
  EXPECT_EQ(cache.size(), 0u);

  program.folder.clear();
  auto one = cached_file_info(join_path_text(path_to_text(data_), "a.ibt"), program);
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(cache.size(), 1u);
}

} // namespace
} // namespace gridlune::core::ibt
