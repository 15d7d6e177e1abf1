// The interface's local caches: track drawings per track and layer, the track catalogue and the
// dictionary of business error codes, kept as texts under the application root.
#include <system_error>

#include "call.hpp"
#include "gridlune/core/paths/stored_file.hpp"
#include "gridlune/platform/os_error.hpp"
#include "gridlune/platform/replace_file.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::commands {

namespace fs = std::filesystem;

namespace {

// These commands take no state: before it is registered the system's folders decide.
std::optional<fs::path> root_of(const Call& call) {
  if (!call.state)
    return core::paths::AppPaths::from_system().root();
  return call.state->context.paths.root();
}

std::optional<fs::path> track_cache_dir(const Call& call) {
  auto root = root_of(call);
  if (!root)
    return std::nullopt;
  return *root / "cache" / "track";
}

// A layer is one or more of a-z, 0-9 and '-': the text becomes a file name, so nothing else
// (no dot, no separator) may reach the file system.
std::expected<std::string, std::string> checked_layer(std::optional<std::string> layer) {
  std::string l = layer.value_or("active");
  bool ok = !l.empty();
  for (char c : l)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  if (!ok)
    return std::unexpected("invalid track svg layer: " + l);
  return l;
}

// The largest cache file read back; the interface fetches it anew when a read fails.
constexpr std::uint64_t kCacheFileLimit = 16 << 20;

// The file's text, null when nothing is there, or why it cannot be read (the system's error
// text, or that it is no plain file of its own or is too large). Nothing is moved or logged: the
// interface fetches the data again and its next write replaces the file.
Outcome read_cache_file(const std::optional<fs::path>& path) {
  if (!path)
    return json_null();
  auto stored = core::paths::read_stored_text(*path, kCacheFileLimit);
  switch (stored.state) {
  case core::paths::StoredState::Missing:
    return json_null();
  case core::paths::StoredState::Text:
    return json_string(stored.text);
  case core::paths::StoredState::Unusable:
  case core::paths::StoredState::Unreachable:
    break;
  }
  return std::unexpected(std::move(stored.problem));
}

// Writes the text whole (a reader never sees half a file), creating the folders first.
Outcome write_cache_file(const std::optional<fs::path>& path, std::string_view text) {
  if (!path)
    return json_null();
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec)
    return std::unexpected(platform::os_error_text(ec));
  GL_TRY_RETURN(w, platform::write_file_replacing(*path, text));
  return json_null();
}

std::optional<fs::path> track_svg_path(const Call& call, std::uint64_t track_id,
                                       const std::string& layer) {
  auto dir = track_cache_dir(call);
  if (!dir)
    return std::nullopt;
  return *dir / std::to_string(track_id) / (layer + ".svg");
}

std::optional<fs::path> assets_path(const Call& call) {
  auto dir = track_cache_dir(call);
  if (!dir)
    return std::nullopt;
  return *dir / "assets.json";
}

std::optional<fs::path> error_codes_path(const Call& call) {
  auto root = root_of(call);
  if (!root)
    return std::nullopt;
  return *root / "cache" / "businessError" / "error-codes.json";
}

} // namespace

Outcome cmd_read_track_svg(Call& call) {
  GL_TRY_RETURN(id, call.args.required<std::uint64_t>(call.command, "trackId"));
  GL_TRY_RETURN(layer_arg, call.args.optional<std::string>(call.command, "layer"));
  GL_TRY_RETURN(layer, checked_layer(std::move(*layer_arg)));
  return read_cache_file(track_svg_path(call, *id, *layer));
}

Outcome cmd_write_track_svg(Call& call) {
  GL_TRY_RETURN(id, call.args.required<std::uint64_t>(call.command, "trackId"));
  GL_TRY_RETURN(layer_arg, call.args.optional<std::string>(call.command, "layer"));
  GL_TRY_RETURN(svg, call.args.required<std::string>(call.command, "svg"));
  GL_TRY_RETURN(layer, checked_layer(std::move(*layer_arg)));
  return write_cache_file(track_svg_path(call, *id, *layer), *svg);
}

Outcome cmd_read_track_assets(Call& call) {
  return read_cache_file(assets_path(call));
}

Outcome cmd_write_track_assets(Call& call) {
  GL_TRY_RETURN(assets, call.args.required<std::string>(call.command, "assets"));
  return write_cache_file(assets_path(call), *assets);
}

Outcome cmd_read_business_error_codes(Call& call) {
  return read_cache_file(error_codes_path(call));
}

Outcome cmd_write_business_error_codes(Call& call) {
  GL_TRY_RETURN(content, call.args.required<std::string>(call.command, "content"));
  return write_cache_file(error_codes_path(call), *content);
}

} // namespace gridlune::commands
