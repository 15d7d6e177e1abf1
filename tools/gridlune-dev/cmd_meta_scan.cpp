// meta-scan [--root DIR] DIR: runs the metadata scan of a telemetry folder, printing each
// progress event payload on its own line, then the records as one JSON array. --root sets the
// application root (the metadata folder is ROOT/ibt-meta); by default it is the program's own.
#include <cstdio>

#include "command.hpp"
#include "gridlune/core/ibt/meta_index.hpp"
#include "gridlune/core/ibt/meta_scan.hpp"
#include "gridlune/core/ibt/path_text.hpp"
#include "gridlune/core/ibt/view_cache.hpp"
#include "gridlune/platform/event_sink.hpp"

namespace gridlune::dev {
namespace {

constexpr const char* kUsage = "meta-scan [--root DIR] DIR";

class PrintingSink : public platform::EventSink {
public:
  void emit(std::string_view /*name*/, std::string_view payload) override {
    std::printf("%.*s\n", static_cast<int>(payload.size()), payload.data());
  }
};

int run_meta_scan(const std::vector<std::string>& args) {
  std::optional<std::string> root;
  std::optional<std::string> dir;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--root" && i + 1 < args.size()) {
      root = args[++i];
    } else if (!dir && !args[i].starts_with("--")) {
      dir = args[i];
    } else {
      return usage_error(kUsage);
    }
  }
  if (!dir)
    return usage_error(kUsage);

  core::ibt::IbtViewCache cache;
  core::ibt::MetaStore store = core::ibt::default_meta_store(cache);
  if (root)
    store.folder = core::ibt::path_from_text(*root) / "ibt-meta";
  PrintingSink sink;
  auto infos = core::ibt::run_ibt_meta_scan(*dir, store, sink);
  if (!infos) {
    std::fprintf(stderr, "%s\n", infos.error().c_str());
    return 1;
  }
  std::printf("%s\n", records::TelemetryFileInfo::list_to_json(*infos).c_str());
  return 0;
}

const Registrar reg("meta-scan", kUsage, run_meta_scan);

} // namespace
} // namespace gridlune::dev
