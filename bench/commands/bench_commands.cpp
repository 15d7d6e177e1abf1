// The command layer's own costs: routing, argument decoding and replying around a synchronous
// body, and analyze_bytes receiving a whole IBT file, or one lap, as a JSON array of numbers.
#include <benchmark/benchmark.h>

#include <future>
#include <string>

#include "gridlune/commands/app_state.hpp"
#include "gridlune/commands/dispatcher.hpp"
#include "gridlune/commands/runtime.hpp"
#include "gridlune/testkit/ibt_builder.hpp"

namespace gridlune::commands {
namespace {

struct Setup {
  Runtime runtime;
  Dispatcher dispatcher{runtime};
  Setup() {
    CommandContext ctx; // no root: nothing is written
    dispatcher.register_state(AppState::create(std::move(ctx), {}));
  }
};

// A synchronous command whose body is a constant: what remains is the dispatcher's overhead.
void BM_DispatchSyncConstant(benchmark::State& st) {
  Setup s;
  for (auto _ : st) {
    std::string out;
    s.dispatcher.dispatch("main", "is_launch_at_login_supported", Args::from_json("{}"),
                          [&out](Outcome o) { out = std::move(*o); });
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DispatchSyncConstant);

// Names no command has, of the lengths commands have and of others: the lookup alone.
void BM_DispatchUnknownName(benchmark::State& st) {
  Setup s;
  static constexpr std::string_view names[] = {"ibt_scam",
                                               "get_confog",
                                               "is_dev_modx",
                                               "extract_seriez",
                                               "write_track_assetz",
                                               "get_default_telemetry_dix",
                                               "set_show_window_on_next_launcx",
                                               "x",
                                               "no_such_command_name"};
  std::size_t i = 0;
  for (auto _ : st) {
    const bool handled = s.dispatcher.dispatch("main", names[i], Args{}, [](Outcome) {});
    benchmark::DoNotOptimize(handled);
    i = i + 1 == std::size(names) ? 0 : i + 1;
  }
}
BENCHMARK(BM_DispatchUnknownName);

// One text argument decoded and a reply written (the layer check fails fast, no file access).
void BM_DispatchSyncWithArgs(benchmark::State& st) {
  Setup s;
  for (auto _ : st) {
    std::string out;
    s.dispatcher.dispatch("main", "read_track_svg",
                          Args::from_json(R"({"trackId":403,"layer":"Bad"})"),
                          [&out](Outcome o) { out = std::move(o.error()); });
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DispatchSyncWithArgs);

std::string ibt_as_json_array(std::uint64_t target_bytes, std::size_t& file_bytes) {
  testkit::IbtBuilder b;
  b.tick_rate(60);
  for (int i = 0; i < 64; ++i)
    b.channel("C" + std::to_string(i), testkit::kFloat);
  b.channel("Lap", testkit::kInt);
  b.session_info(testkit::session_info_yaml({}));
  const std::uint64_t frames = target_bytes / (65 * 4);
  b.frames(frames, [](std::uint64_t f, testkit::FrameWriter& w) {
    w.set("Lap", static_cast<double>(f / 3600));
    for (int i = 0; i < 64; ++i)
      w.set_at(static_cast<std::size_t>(i), static_cast<double>((f * 7 + i) % 1000) * 0.37);
  });
  const auto bytes = b.build();
  file_bytes = bytes.size();
  std::string json = R"({"key":"bench","bytes":[)";
  json.reserve(bytes.size() * 4 + 64);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i)
      json += ',';
    json += std::to_string(bytes[i]);
  }
  json += "]}";
  return json;
}

// The whole command: decode 25 MB sent as numbers, parse, lap summary, reply. Reports the JSON
// text decoded per second.
void BM_AnalyzeBytes25MB(benchmark::State& st) {
  std::size_t file_bytes = 0;
  const std::string json = ibt_as_json_array(25u << 20, file_bytes);
  Setup s;
  for (auto _ : st) {
    auto out = invoke_and_wait(s.dispatcher, "main", "analyze_bytes", Args::from_json(json));
    if (!out)
      st.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * json.size()));
  st.counters["file_MB"] = static_cast<double>(file_bytes) / 1e6;
  st.counters["json_MB"] = static_cast<double>(json.size()) / 1e6;
}
BENCHMARK(BM_AnalyzeBytes25MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// One lap as the analysis page sends it: a two-minute lap of a full recording is near 1 MB.
void BM_AnalyzeBytesLap(benchmark::State& st) {
  std::size_t file_bytes = 0;
  const std::string json = ibt_as_json_array(900u << 10, file_bytes);
  Setup s;
  for (auto _ : st) {
    auto out = invoke_and_wait(s.dispatcher, "main", "analyze_bytes", Args::from_json(json));
    if (!out)
      st.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * json.size()));
  st.counters["file_MB"] = static_cast<double>(file_bytes) / 1e6;
}
BENCHMARK(BM_AnalyzeBytesLap)->Unit(benchmark::kMillisecond)->UseRealTime();

// The argument decoding alone: the byte array out of the JSON text.
void BM_DecodeByteArray25MB(benchmark::State& st) {
  std::size_t file_bytes = 0;
  const std::string json = ibt_as_json_array(25u << 20, file_bytes);
  for (auto _ : st) {
    Args a = Args::from_json(json);
    auto bytes = a.byte_array("analyze_bytes", "bytes", std::uint64_t{1} << 30);
    benchmark::DoNotOptimize(bytes);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * json.size()));
}
BENCHMARK(BM_DecodeByteArray25MB)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace gridlune::commands

BENCHMARK_MAIN();
