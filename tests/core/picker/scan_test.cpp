// Scan rounds over temporary telemetry folders: readiness, collect, reconciliation, the
// folders a round visits, and the refusal of a second round.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "format_ibt/lap_scan.hpp"
#include "gridlune/core/ibt/path_text.hpp"
#include "picker_fixture.hpp"

namespace gridlune::core::picker {
namespace {

namespace fs = std::filesystem;
using records::IbtEvent;
using test::lap_file_bytes;
using test::PickerRig;
using test::write_bytes;

// Runs whole scan rounds over temporary folders and checks what each leaves behind: the summary,
// the log lines, the events and the batches. A round picks its folders, lists the candidates,
// waits once per folder that has some, and analyses the ready files it has not processed before.
// That wait runs the fake clock's hook, which is where tests grow a file, flip a setting or start
// a second round midway. Processed paths are remembered from round to round, so several tests scan
// twice and compare the counts. This helper gives paths the text form that summaries and messages
// use.
std::string text(const fs::path& p) {
  return ibt::path_to_text(p);
}

// Rebuilds the line logged for one folder, with the number of .ibt files first and the number that
// passed second. Tests compare the whole message, so a change of wording in the picker has to be
// made here too.
std::string folder_line(const fs::path& folder, int ibt, int ready) {
  return "[IbtPicker] 扫描 " + text(folder) + "：" + std::to_string(ibt) + " 个 .ibt，" +
         std::to_string(ready) + " 个通过就绪检查（大小 ≤300MB / 已停止写入）";
}

// Writes a few bytes and then extends the file to the wanted size, which spares the test from
// writing hundreds of megabytes. The content stays invalid, so a file that passes the size check
// still fails its analysis.
void sparse_file(const fs::path& path, std::uintmax_t size) {
  test::write_text(path, "not an ibt file");
  fs::resize_file(path, size);
}

TEST(ScanRound, ReadinessBySizeAndExtension) {
  PickerRig rig;
  const fs::path dir = rig.telemetry();
  write_bytes(dir / "good.ibt", lap_file_bytes({{1, 60}, {2, 60}}));
  test::write_text(dir / "empty.ibt", "");
  sparse_file(dir / "over.ibt", kMaxReadyBytes + 1);
  sparse_file(dir / "max.ibt", kMaxReadyBytes); // ready, but not an IBT file
  write_bytes(dir / "LAP.IBT", lap_file_bytes({{1, 60}}));
  test::write_text(dir / "notes.txt", "x");
  test::write_text(dir / ".ibt", "x");

  auto s = rig.picker->run_scan(2, false);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->directories, std::vector<std::string>{text(dir)});
  // The four are good, empty, over and max. LAP.IBT is left out because the extension is compared
  // with case, and a file named just .ibt has no extension. Of the four, empty and over fail the
  // size check, which leaves two ready, and max then fails analysis, which leaves one found.
  EXPECT_EQ(s->total_files, 4u);
  EXPECT_EQ(s->ready_files, 2u);
  EXPECT_EQ(s->already_processed, 0u);
  EXPECT_EQ(s->found, 1u);
  EXPECT_EQ(s->removed, 0u);
  EXPECT_EQ(s->to_json().value(),
            R"({"directories":[)" + records::to_json(text(dir)).value() +
                R"(],"totalFiles":4,"readyFiles":2,"alreadyProcessed":0,"found":1,"removed":0})");

  EXPECT_EQ(rig.clock->settle_waits(), 1) << "one settle wait per folder";
  const auto lines = rig.logs.with("[IbtPicker] 扫描 ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, folder_line(dir, 4, 2));
  EXPECT_EQ(lines[0].target, kCollectTarget);
  const auto failed = rig.logs.with("[IbtPicker] 分析失败 " + text(dir / "max.ibt") + ": ");
  EXPECT_EQ(failed.size(), 1u);
  const auto done = rig.logs.with("[IbtPicker] 本轮扫描完成：");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].message, "[IbtPicker] 本轮扫描完成：目录 1 个，.ibt 4 个（就绪 2，已处理 0），"
                             "新发现 1 个，对账移除 0 个");
  EXPECT_EQ(done[0].target, kScanTarget);
}

TEST(ScanRound, ReadyEventCarriesTheSplit) {
  PickerRig rig;
  const fs::path file = rig.telemetry() / "race.ibt";
  write_bytes(file, lap_file_bytes({{0, 90}, {1, 120}, {2, 100}}));
  rig.picker->set_auto_upload(true);
  ASSERT_TRUE(rig.picker->scan_now().has_value());

  const auto ready = rig.events.of<IbtEvent::Ready>();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].source_path, text(file));
  EXPECT_TRUE(ready[0].auto_upload);
  // The expected split comes from scanning the same file directly, so the event must carry the
  // scanner's result unchanged. Only split_at is copied over, since the two scans happen at
  // different times.
  auto expected = format_ibt::scan_laps(file);
  ASSERT_TRUE(expected.has_value());
  expected->split_at = ready[0].split.split_at; // the time of the scan
  EXPECT_EQ(ready[0].split, *expected);
  // Each run of a lap number becomes a part, lap 0 included.
  EXPECT_EQ(ready[0].split.parts.size(), 3u);

  // Batches are looked up by the md5 of the source, not by its path. A new one has not started and
  // has no part marked uploaded or failed.
  const auto batch = rig.picker->batch(expected->source_md5);
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(batch->source_path, file);
  EXPECT_EQ(batch->split, ready[0].split);
  EXPECT_FALSE(batch->started);
  EXPECT_TRUE(batch->uploaded.empty());
  EXPECT_TRUE(batch->failed.empty());
}

TEST(ScanRound, SecondRoundOverUnchangedFolderFindsNothingNew) {
  PickerRig rig;
  // The first lap grows by one frame per file, which keeps the contents and so the md5 values
  // apart; equal files would share a batch.
  for (int i = 0; i < 5; ++i)
    write_bytes(rig.telemetry() / ("f" + std::to_string(i) + ".ibt"),
                lap_file_bytes({{1, 60 + i}, {2, 60}}));
  auto first = rig.picker->run_scan(3, false);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->found, 5u);
  EXPECT_EQ(rig.events.of<IbtEvent::Ready>().size(), 5u);
  rig.events.clear();
  rig.logs.clear();

  auto second = rig.picker->run_scan(3, false);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->ready_files, 5u);
  EXPECT_EQ(second->already_processed, 5u);
  EXPECT_EQ(second->found, 0u);
  EXPECT_TRUE(rig.events.all().empty());
  EXPECT_TRUE(rig.logs.with("开始分析").empty()) << "processed files are not read again";
}

TEST(ScanRound, OneWorkerAnalysesInPathOrder) {
  PickerRig rig;
  // The files are created as c, a, b so that creation order cannot pass for path order. One worker
  // is needed because several could finish, and send their events, in another order. The letter's
  // character code is added to the frame count to make each file different: 'a' is 97, which gives
  // 158 frames.
  for (const char* name : {"c.ibt", "a.ibt", "b.ibt"})
    write_bytes(rig.telemetry() / name, lap_file_bytes({{1, 60}, {2, 61 + name[0]}}));
  ASSERT_TRUE(rig.picker->run_scan(1, false).has_value());
  std::vector<std::string> order;
  for (const auto& r : rig.events.of<IbtEvent::Ready>())
    order.push_back(r.split.source_file);
  EXPECT_EQ(order, (std::vector<std::string>{"a.ibt", "b.ibt", "c.ibt"}));
}

TEST(ScanRound, FileThatFailsIsTriedEveryRound) {
  PickerRig rig;
  const fs::path bad = rig.telemetry() / "bad.ibt";
  // The file is not empty and does not change, so it counts as ready and reaches analysis, where
  // it fails.
  test::write_text(bad, std::string(4096, 'z'));
  for (int round = 0; round < 2; ++round) {
    auto s = rig.picker->run_scan(2, false);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->ready_files, 1u);
    EXPECT_EQ(s->found, 0u);
    // A failure leaves no processed mark. The second round therefore counts zero here again and
    // logs a second start and a second failure.
    EXPECT_EQ(s->already_processed, 0u);
  }
  EXPECT_EQ(rig.logs.with("[IbtPicker] 开始分析 " + text(bad)).size(), 2u);
  const auto failed = rig.logs.with("[IbtPicker] 分析失败 " + text(bad) + ": ");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].level, logging::Level::Warn);
  EXPECT_TRUE(rig.events.all().empty());
  EXPECT_EQ(rig.picker->status(), 0u);
}

TEST(ScanRound, CopiesShareOneBatch) {
  PickerRig rig;
  const auto bytes = lap_file_bytes({{1, 70}, {2, 60}});
  write_bytes(rig.telemetry() / "one.ibt", bytes);
  write_bytes(rig.telemetry() / "two.ibt", bytes);
  auto s = rig.picker->run_scan(2, false);
  ASSERT_TRUE(s.has_value());
  // Found counts files and status counts batches: two paths with one md5 give 2 and 1. Both paths
  // are marked processed, so the next round skips both.
  EXPECT_EQ(s->found, 2u);
  const auto ready = rig.events.of<IbtEvent::Ready>();
  ASSERT_EQ(ready.size(), 2u);
  EXPECT_EQ(ready[0].split.source_md5, ready[1].split.source_md5);
  EXPECT_EQ(rig.picker->status(), 1u);
  EXPECT_EQ(rig.picker->run_scan(2, false)->already_processed, 2u);
}

TEST(ScanRound, GrowingFileWaitsForALaterRound) {
  PickerRig rig;
  const fs::path file = rig.telemetry() / "live.ibt";
  const auto bytes = lap_file_bytes({{1, 60}, {2, 60}});
  // The file starts 100 bytes short. The hook writes it in full during the settle wait, so its
  // size differs before and after the wait and it is not ready.
  write_bytes(file, std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 100));
  rig.clock->on_settle = [&] { write_bytes(file, bytes); };
  auto s = rig.picker->run_scan(2, false);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->total_files, 1u);
  EXPECT_EQ(s->ready_files, 0u);
  EXPECT_TRUE(rig.events.all().empty());

  // Without the hook the size holds through the wait. The file was not marked processed while it
  // grew, so this round takes it as new.
  rig.clock->on_settle = nullptr;
  s = rig.picker->run_scan(2, false);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->ready_files, 1u);
  EXPECT_EQ(s->found, 1u);
}

TEST(ScanRound, AutoUploadIsTheValueAtTheStartOfTheRound) {
  PickerRig rig;
  write_bytes(rig.telemetry() / "a.ibt", lap_file_bytes({{1, 60}}));
  rig.picker->set_auto_upload(false);
  // The wait falls inside the round, so this change comes after the round has taken its value, and
  // the event must still say false.
  rig.clock->on_settle = [&] { rig.picker->set_auto_upload(true); };
  ASSERT_TRUE(rig.picker->scan_now().has_value());
  const auto ready = rig.events.of<IbtEvent::Ready>();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_FALSE(ready[0].auto_upload);
  EXPECT_EQ(rig.events.types(), std::vector<std::string>{"ready"}) << "no upload starts by itself";
}

TEST(ScanRound, VanishedFileIsReconciled) {
  PickerRig rig;
  const fs::path keep = rig.telemetry() / "keep.ibt";
  const fs::path gone = rig.telemetry() / "gone.ibt";
  write_bytes(keep, lap_file_bytes({{1, 60}, {2, 70}}));
  write_bytes(gone, lap_file_bytes({{1, 60}, {2, 80}}));
  ASSERT_TRUE(rig.picker->run_scan(2, false).has_value());
  ASSERT_EQ(rig.picker->status(), 2u);
  std::string gone_md5;
  // Two workers may report in either order, so the md5 is found by path and not by position.
  for (const auto& r : rig.events.of<IbtEvent::Ready>()) {
    if (r.source_path == text(gone))
      gone_md5 = r.split.source_md5;
  }
  rig.events.clear();

  // From here one processed path is missing on disk. The round must drop its batch and announce it
  // with both path and md5, while keep.ibt is counted as already processed.
  fs::remove(gone);
  auto s = rig.picker->run_scan(2, false);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->removed, 1u);
  EXPECT_EQ(s->already_processed, 1u);
  EXPECT_EQ(rig.picker->status(), 1u);
  EXPECT_FALSE(rig.picker->batch(gone_md5).has_value());
  const auto removed = rig.events.of<IbtEvent::Removed>();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].source_path, text(gone));
  EXPECT_EQ(removed[0].source_md5, gone_md5);
  EXPECT_EQ(rig.logs.with("[IbtPicker] 源文件已消失，移除批次 " + text(gone)).size(), 1u);

  // Reconciled once: the next round has nothing to remove.
  EXPECT_EQ(rig.picker->run_scan(2, false)->removed, 0u);
}

TEST(ScanRound, FileReplacedInPlaceIsNotAnalysedAgain) {
  PickerRig rig;
  const fs::path file = rig.telemetry() / "a.ibt";
  write_bytes(file, lap_file_bytes({{1, 60}, {2, 70}}));
  ASSERT_TRUE(rig.picker->run_scan(2, false).has_value());
  // The new content has different lap lengths and so another md5, but the processed mark belongs
  // to the path. The round skips the file without looking at what is in it.
  write_bytes(file, lap_file_bytes({{1, 65}, {2, 75}}));
  auto s = rig.picker->run_scan(2, false);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->already_processed, 1u);
  EXPECT_EQ(s->found, 0u);
}

TEST(ScanRound, EmptyFolderStillLogsItsLine) {
  PickerRig rig;
  auto s = rig.picker->run_scan(2, false);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->total_files, 0u);
  // The wait exists to compare sizes, so a folder without candidates skips it, but the line with
  // its zero counts is still logged.
  EXPECT_EQ(rig.clock->settle_waits(), 0) << "no candidate, no wait";
  EXPECT_EQ(rig.logs.with("[IbtPicker] 扫描 ").at(0).message, folder_line(rig.telemetry(), 0, 0));
}

TEST(ScanFolders, WhichFoldersARoundVisits) {
  // The configured folder first, then the simulator's own unless it is the same folder.
  {
    PickerRig rig;
    // The rig leaves the simulator's folder absent, so each case that wants it has to create it.
    fs::create_directories(rig.sim_folder());
    write_bytes(rig.sim_folder() / "sim.ibt", lap_file_bytes({{1, 60}}));
    write_bytes(rig.telemetry() / "mine.ibt", lap_file_bytes({{1, 61}}));
    auto s = rig.picker->run_scan(2, false);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->directories,
              (std::vector<std::string>{text(rig.telemetry()), text(rig.sim_folder())}));
    EXPECT_EQ(s->total_files, 2u);
    EXPECT_EQ(s->found, 2u);
    // Each folder has a candidate and gets a wait of its own, so the two are not settled together.
    EXPECT_EQ(rig.clock->settle_waits(), 2);
  }
  {
    PickerRig rig;
    fs::create_directories(rig.sim_folder());
    // Appending an empty name adds a trailing separator. The two paths then differ when compared
    // as written, so the duplicate is only caught if the folders themselves are compared.
    rig.picker->set_scan_dir(rig.sim_folder() / ""); // the same folder, spelled with a separator
    auto s = rig.picker->run_scan(2, false);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->directories.size(), 1u);
  }
  {
    PickerRig rig;
    fs::create_directories(rig.sim_folder());
    // Removing works because the rig's folder is still empty; fs::remove does not delete a folder
    // with files in it.
    fs::remove(rig.telemetry());
    auto s = rig.picker->run_scan(2, false);
    ASSERT_TRUE(s.has_value()) << "a missing configured folder is left out without a word";
    EXPECT_EQ(s->directories, std::vector<std::string>{text(rig.sim_folder())});
  }
}

TEST(ScanFolders, RoundFailures) {
  {
    PickerRig rig;
    fs::remove(rig.telemetry());
    auto s = rig.picker->run_scan(2, false);
    ASSERT_FALSE(s.has_value());
    // The message names both places that were tried, so both paths have to appear even though
    // neither exists.
    EXPECT_EQ(s.error(), "未找到可扫描目录（配置：" + text(rig.telemetry()) + "；iRacing 默认：" +
                             text(rig.sim_folder()) + "）");
    EXPECT_TRUE(rig.picker->run_scan(2, false).error().starts_with("未找到可扫描目录"))
        << "a failed round does not leave the next one refused";
  }
  {
    PickerRig rig;
    const fs::path file = rig.tmp / "a-file";
    test::write_text(file, "x");
    // A plain file exists, so it is not skipped like a missing folder. The round tries to list it
    // and fails with an error that starts with its path.
    rig.picker->set_scan_dir(file);
    auto s = rig.picker->run_scan(2, false);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().starts_with(text(file) + ": ")) << s.error();
  }
  {
    // A folder that cannot be listed stops the round; folders before it are done.
    PickerRig rig;
    // Only the parent is created, so that a plain file can take the place of the simulator's
    // folder, which comes second in the round.
    fs::create_directories(rig.sim_folder().parent_path());
    test::write_text(rig.sim_folder(), "not a folder");
    write_bytes(rig.telemetry() / "a.ibt", lap_file_bytes({{1, 60}}));
    auto s = rig.picker->run_scan(2, false);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().starts_with(text(rig.sim_folder()) + ": ")) << s.error();
    // The caller gets an error and no summary, yet the batch from the first folder is kept.
    EXPECT_EQ(rig.picker->status(), 1u);
  }
}

TEST(ScanRound, SecondRoundIsRefusedWhileOneRuns) {
  PickerRig rig;
  write_bytes(rig.telemetry() / "a.ibt", lap_file_bytes({{1, 60}}));
  // The outer optional tells whether the hook ran at all, and the expected inside it holds what
  // the second round returned. They are checked in that order below.
  std::optional<std::expected<records::ScanSummary, std::string>> inner;
  // The first round cannot go on until this hook returns, so the inner call has to be refused at
  // once; if it waited for its turn, the test would hang.
  rig.clock->on_settle = [&] { inner = rig.picker->scan_now(); };
  auto outer = rig.picker->scan_now();
  ASSERT_TRUE(outer.has_value());
  EXPECT_EQ(outer->found, 1u);
  ASSERT_TRUE(inner.has_value());
  ASSERT_FALSE(inner->has_value());
  EXPECT_EQ(inner->error(), "已有扫描正在进行");
  EXPECT_EQ(rig.events.of<IbtEvent::Ready>().size(), 1u) << "the refused round changed nothing";

  rig.clock->on_settle = nullptr;
  EXPECT_TRUE(rig.picker->scan_now().has_value()) << "the flag is cleared after the round";
}

TEST(ScanRound, ManyFilesOverSeveralWorkers) {
  PickerRig rig;
  // Total lengths run from 150 to 172 frames in steps of two, so no two files share an md5 and
  // twelve separate batches are expected.
  for (int i = 0; i < 12; ++i)
    write_bytes(rig.telemetry() / ("s" + std::to_string(i) + ".ibt"),
                lap_file_bytes({{1, 60 + i}, {2, 60}, {3, 30 + i}}));
  auto s = rig.picker->run_scan(4, false);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->found, 12u);
  // Repeated paths collapse in the set, so twelve entries mean that each file sent a ready event.
  // The batch count then shows that none was lost while four workers added theirs.
  std::set<std::string> paths;
  for (const auto& r : rig.events.of<IbtEvent::Ready>())
    paths.insert(r.source_path);
  EXPECT_EQ(paths.size(), 12u);
  EXPECT_EQ(rig.picker->status(), 12u);
}

} // namespace
} // namespace gridlune::core::picker
