/*
 * Finds the embedded interface file for a request path and gives its bytes and media type.
 * resolve_asset turns the path into a key with asset_key_of, tries that key and its fallbacks
 * through find, and takes the type from the entry that matched. contents is a separate step that
 * yields the bytes, decoding brotli when the set is compressed.
 */
#include "gridlune/app/assets.hpp"

#include <array>
#include <utility>

#ifdef GRIDLUNE_HAVE_BROTLI
#include <brotli/decode.h>
#endif

#include "gridlune/support/percent_decoding.hpp"

namespace gridlune::app {

// A linear, case-sensitive search; of duplicate keys the first wins.
const AssetEntry* InterfaceAssets::find(std::string_view key) const noexcept {
  for (const AssetEntry& e : entries_)
    if (e.key == key)
      return &e;
  return nullptr;
}

std::expected<std::vector<std::uint8_t>, std::string>
InterfaceAssets::contents(const AssetEntry& e) const {
  if (!compressed_)
    return std::vector<std::uint8_t>(e.stored.begin(), e.stored.end());
#ifdef GRIDLUNE_HAVE_BROTLI
  std::vector<std::uint8_t> out(e.served_size);
  std::size_t size = out.size();
  // `size` goes in as the room in `out` and comes back as the bytes written, so a stream shorter
  // than `served_size` is refused too.
  const auto result = BrotliDecoderDecompress(e.stored.size(), e.stored.data(), &size, out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != e.served_size)
    return std::unexpected("damaged embedded asset: " + std::string(e.key));
  return out;
#else
  return std::unexpected("no brotli decoder for embedded asset: " + std::string(e.key));
#endif
}

std::string_view media_type_of(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = key.rfind('/');
  // Only the last segment counts, so "/v1.2/readme" has no extension and gets the fallback type,
  // while "/app.min.js" matches ".js".
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos)
    for (const auto& [ext, type] : kTypes)
      if (name.substr(dot) == ext)
        return type;
  return "application/octet-stream";
}

std::string asset_key_of(std::string_view request_path) {
  // Cut before decoding, so an encoded "%3F" stays part of the name instead of starting a query.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.ends_with('/'))
    path.remove_suffix(1);
  const auto decoded = support::percent_decode(path, support::PercentDecoding::Lenient);
  // `rest` may view into `decoded`, which must therefore outlive it.
  std::string_view rest = decoded ? std::string_view(*decoded) : path;
  if (rest.empty())
    rest = "index.html";
  else if (rest.front() == '/')
    rest.remove_prefix(1);
  std::string key = "/";
  for (const char c : rest)
    key += c == '\\' ? '/' : c;
  return key;
}

std::expected<ResolvedAsset, std::string> resolve_asset(const InterfaceAssets& assets,
                                                        std::string_view request_path) {
  const std::string key = asset_key_of(request_path);
  // For "/settings" this tries "/settings", "/settings.html", "/settings/index.html", then
  // "/index.html". A missing image thus also yields the index page, as text/html; the error comes
  // only when that page is absent.
  for (const std::string& candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")})
    if (const AssetEntry* e = assets.find(candidate))
      return ResolvedAsset{e, media_type_of(e->key)};
  return std::unexpected("asset not found: " + std::string(request_path));
}

} // namespace gridlune::app
