// The analysis commands and convert_ibt: decode on the runtime, work on the blocking pool.
#include <algorithm>
#include <atomic>
#include <cctype>

#include "call.hpp"
#include "format_ibt/lap_scan.hpp"
#include "format_ibt/part_cutter.hpp"
#include "format_ld/convert.hpp"
#include "gridlune/core/ibt/charts.hpp"
#include "gridlune/core/ibt/file_info.hpp"
#include "gridlune/core/ibt/meta_index.hpp"
#include "gridlune/core/ibt/meta_scan.hpp"
#include "gridlune/core/ibt/path_text.hpp"
#include "gridlune/core/ibt/view_cache.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/records/chart.hpp"
#include "gridlune/records/lap_split.hpp"
#include "gridlune/records/telemetry.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::commands {

namespace {

using records::TelemetryFileInfo;
using records::TelemetryLapInfo;
using CachePtr = std::shared_ptr<core::ibt::IbtViewCache>;

// Paths from the page are taken only when absolute: a relative one would be resolved against
// whatever the process's working directory happens to be.
std::expected<void, std::string> require_absolute(std::string_view path) {
  // An empty path gets the same refusal as a relative one.
  if (!path.empty() && core::ibt::path_from_text(path).is_absolute())
    return {};
  return std::unexpected("只接受绝对路径: " + std::string(path));
}

bool ends_with_ld(std::string_view path) {
  // Keeps the subtraction below from wrapping around on a short path.
  if (path.size() < 3)
    return false;
  const auto tail = path.substr(path.size() - 3);
  // The letters are compared without case: "a.Ld" has the tail ".Ld" and passes, "a.ldx" has "ldx"
  // and fails. The casts are needed because tolower is undefined for negative char values.
  return tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 'l' &&
         std::tolower(static_cast<unsigned char>(tail[2])) == 'd';
}

// The metadata store of the analysis commands: "ibt-meta" in the application root. Without a
// root (no Documents folder) the folder of the core's own rule, which is none when that too is
// unknown: the records are then built every time and nothing is kept.
struct MetaPlace {
  // A copy, so a job can use it after the command has returned.
  std::optional<std::filesystem::path> app_root;
  // Not owned: the folders must outlive every job that carries this place.
  const platform::KnownFolders* folders;
};

// Takes out of the state just what meta_store needs, so the job does not have to hold the whole
// state.
MetaPlace meta_place(const AppState& state) {
  return {state.context.paths.root(), state.context.folders};
}

core::ibt::MetaStore meta_store(const MetaPlace& place, const CachePtr& cache) {
  // Shared by all calls in the process. exchange returns the old value, so only the first call
  // that finds no folder logs the warning, even when several jobs arrive together.
  static std::atomic<bool> warned{false};
  core::ibt::MetaStore store;
  if (place.app_root) {
    store.folder = *place.app_root / "ibt-meta";
  } else {
    store.folder = core::ibt::meta_dir(*place.folders);
    if (store.folder.empty() && !warned.exchange(true)) {
      logging::warn(core::ibt::kMetaLogTarget, "无法定位文档目录: IBT 元数据缓存已停用");
    }
  }
  // The callbacks hold the cache pointer by value, so the store they belong to stays usable on its
  // own.
  store.build = [cache](const std::string& path) {
    return core::ibt::build_file_info(*cache, path);
  };
  store.summarize = [cache](const std::string& path) {
    return core::ibt::build_file_summary(*cache, path);
  };
  store.warn = [](std::string_view message) {
    logging::write(logging::Level::Warn, core::ibt::kMetaLogTarget, message);
  };
  return store;
}

Outcome info_json(const TelemetryFileInfo& info) {
  return json_of(info);
}

// A series' answer: packed straight from its numbers when the caller takes that form.
auto series_answer(const Call& call) {
  // The flag is read now and captured by value, because the returned function runs after the work
  // is done, when the call may no longer exist.
  return [packed = call.args.packed_answer()](const records::ChartSeries& s) -> Outcome {
    return packed ? s.to_packed_answer() : json_of(s);
  };
}

} // namespace

// The size limit goes into the decoding of the byte array itself, ahead of any analysis. Bytes and
// key are then moved into the job, which spares a copy of a possibly large file.
void cmd_analyze_bytes(Call& call) {
  GL_TRY(state, take_state(call));
  GL_TRY(bytes, call.args.byte_array(call.command, "bytes", (*state)->max_ibt_bytes));
  GL_TRY(key, call.args.required<std::string>(call.command, "key"));
  reply_after_compute<TelemetryFileInfo>(
      call,
      [cache = (*state)->ibt_cache, bytes = std::move(*bytes), key = std::move(*key)] {
        return core::ibt::analyze_ibt_bytes(*cache, bytes, key);
      },
      info_json);
}

void cmd_analyze_file(Call& call) {
  GL_TRY(state, take_state(call));
  GL_TRY(path, call.args.required<std::string>(call.command, "path"));
  reply_after_job<TelemetryFileInfo>(
      call,
      [place = meta_place(**state), cache = (*state)->ibt_cache,
       path = std::move(*path)]() -> std::expected<TelemetryFileInfo, std::string> {
        // Checked inside the job, so a relative path comes back as the job's error before the file
        // or the metadata store is touched.
        GL_RETURN_IF_ERROR(require_absolute(path));
        return core::ibt::cached_file_info(path, meta_store(place, cache));
      },
      info_json);
}

// Works from the view cache alone; unlike cmd_analyze_file it sets up no metadata store.
void cmd_analyze_local_lap(Call& call) {
  GL_TRY(state, take_state(call));
  GL_TRY(path, call.args.required<std::string>(call.command, "path"));
  GL_TRY(lap, call.args.required<std::int32_t>(call.command, "lapNumber"));
  reply_after_job<TelemetryFileInfo>(
      call,
      [cache = (*state)->ibt_cache, path = std::move(*path), lap = *lap] {
        return core::ibt::analyze_local_lap_part(*cache, path, lap);
      },
      info_json);
}

// Uses neither the state nor the view cache, so it works before the state is registered.
void cmd_split_local_lap(Call& call) {
  GL_TRY(path, call.args.required<std::string>(call.command, "path"));
  GL_TRY(lap, call.args.required<std::int32_t>(call.command, "lapNumber"));
  reply_after_compute<records::SplitLapResult>(
      call,
      [path = std::move(*path),
       lap = *lap]() -> std::expected<records::SplitLapResult, std::string> {
        // Only this lap is cut and digested: the page asks for several laps of one file at once,
        // and a scan of the whole file (every part's digest and the file's) per lap would read
        // and hash the file once per lap.
        GL_TRY_RETURN(cut, format_ibt::cut_lap(core::ibt::path_from_text(path), lap));
        // Two layers: a failed cut has already left above with its error, while an empty optional
        // means the file was read but has no such lap. Asking for lap 7 then gives "Lap 7 not
        // found in" and the path.
        if (!*cut)
          return std::unexpected("Lap " + std::to_string(lap) + " not found in " + path);
        // The explicit move is needed: a value inside cut is not moved out by a plain return.
        return std::move(**cut);
      },
      [packed = call.args.packed_answer()](const records::SplitLapResult& r) {
        // The flag was captured when the command ran, so the answer does not depend on the call
        // still being there.
        return packed ? r.to_packed_answer() : json_of(r);
      });
}

// The job carries the shell as well, since the scan is handed it by reference and runs after this
// function has returned.
void cmd_scan_ibt_meta(Call& call) {
  GL_TRY(state, take_state(call));
  GL_TRY(dir, call.args.required<std::string>(call.command, "directory"));
  reply_after_job<std::vector<TelemetryFileInfo>>(
      call,
      [place = meta_place(**state), cache = (*state)->ibt_cache, shell = (*state)->context.shell,
       dir = std::move(*dir)]() -> std::expected<std::vector<TelemetryFileInfo>, std::string> {
        // Comes before the scan, so a relative directory is refused without any folder being read.
        GL_RETURN_IF_ERROR(require_absolute(dir));
        return core::ibt::run_ibt_meta_scan(dir, meta_store(place, cache), *shell);
      },
      [](const std::vector<TelemetryFileInfo>& list) -> Outcome {
        return TelemetryFileInfo::list_to_json(list);
      });
}

// The file and lap descriptions come whole from the caller and are not looked up here. Each must
// decode into its record before any work is queued.
void cmd_extract_series(Call& call) {
  GL_TRY(state, take_state(call));
  GL_TRY(file, call.args.required<TelemetryFileInfo>(call.command, "file"));
  GL_TRY(lap, call.args.required<TelemetryLapInfo>(call.command, "lap"));
  GL_TRY(var, call.args.required<std::string>(call.command, "varName"));
  GL_TRY(unit, call.args.required<std::string>(call.command, "unit"));
  reply_after_compute<records::ChartSeries>(
      call,
      [cache = (*state)->ibt_cache, file = std::move(*file), lap = std::move(*lap),
       var = std::move(*var), unit = std::move(*unit)] {
        return core::ibt::build_channel_series(*cache, file, lap, var, unit);
      },
      series_answer(call));
}

// Needs two file and lap pairs: the lap in question and the main one it is set against. Both pairs
// have the same types, so swapping them in the call below would still compile and give a different
// result.
void cmd_extract_delta(Call& call) {
  GL_TRY(state, take_state(call));
  GL_TRY(file, call.args.required<TelemetryFileInfo>(call.command, "file"));
  GL_TRY(lap, call.args.required<TelemetryLapInfo>(call.command, "lap"));
  GL_TRY(main_file, call.args.required<TelemetryFileInfo>(call.command, "mainFile"));
  GL_TRY(main_lap, call.args.required<TelemetryLapInfo>(call.command, "mainLap"));
  reply_after_compute<records::ChartSeries>(
      call,
      [cache = (*state)->ibt_cache, file = std::move(*file), lap = std::move(*lap),
       main_file = std::move(*main_file), main_lap = std::move(*main_lap)] {
        return core::ibt::build_delta_series(*cache, file, lap, main_file, main_lap);
      },
      series_answer(call));
}

// The map travels as a ChartSeries, so it shares series_answer and can be packed like the other
// series.
void cmd_extract_track_map(Call& call) {
  GL_TRY(state, take_state(call));
  GL_TRY(file, call.args.required<TelemetryFileInfo>(call.command, "file"));
  GL_TRY(lap, call.args.required<TelemetryLapInfo>(call.command, "lap"));
  reply_after_compute<records::ChartSeries>(
      call,
      [cache = (*state)->ibt_cache, file = std::move(*file), lap = std::move(*lap)] {
        return core::ibt::build_track_map(*cache, file, lap);
      },
      series_answer(call));
}

// Answers a JSON list whatever form the caller takes, because sections are not a series and have
// no packed form here.
void cmd_extract_track_sections(Call& call) {
  GL_TRY(state, take_state(call));
  GL_TRY(file, call.args.required<TelemetryFileInfo>(call.command, "file"));
  GL_TRY(lap, call.args.required<TelemetryLapInfo>(call.command, "lap"));
  reply_after_job<std::vector<records::TrackSection>>(
      call,
      [cache = (*state)->ibt_cache, file = std::move(*file), lap = std::move(*lap)] {
        return core::ibt::detect_track_sections(*cache, file, lap);
      },
      [](const std::vector<records::TrackSection>& s) -> Outcome {
        return records::TrackSection::list_to_json(s);
      });
}

void cmd_convert_ibt(Call& call) {
  GL_TRY(ibt, call.args.required<std::string>(call.command, "ibtPath"));
  GL_TRY(ld, call.args.required<std::string>(call.command, "ldPath"));
  reply_after_job<records::ConvertResult>(
      call,
      [ibt = std::move(*ibt),
       ld = std::move(*ld)]() -> std::expected<records::ConvertResult, std::string> {
        // The source is checked before the target, so when both are relative the error names
        // ibtPath.
        for (const std::string* p : {&ibt, &ld}) {
          GL_RETURN_IF_ERROR(require_absolute(*p));
        }
        // Checked before the conversion starts. Passing the .ibt source as the target too is
        // refused here, so it cannot be overwritten. A relative "out.ld" has the right ending but
        // was already turned away by the loop above.
        if (!ends_with_ld(ld))
          return std::unexpected("LD 文件路径必须以 .ld 结尾: " + ld);
        return format_ld::convert_ibt_to_ld(ibt, ld);
      },
      [](const records::ConvertResult& r) { return json_of(r); });
}

} // namespace gridlune::commands
