/*
 * Finds, fetches, verifies and installs a newer release. create() checks the settings once;
 * check() then fetches the manifest and returns an offer, which the caller passes to download(),
 * whose verified bytes go on to install(). These three are const and keep nothing in the Updater
 * between calls, so the offer and the bytes carry the state from step to step. Failures come back
 * as error texts, while having no update is an empty optional and not an error.
 */
#include "gridlune/core/update/updater.hpp"

#include "gridlune/logging/log.hpp"
#include "gridlune/platform/http_client.hpp"
#include "gridlune/platform/http_url.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/records/writer.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::core::update {

namespace {

constexpr std::string_view kLogTarget = "gridlune_pc_lib::core::update";

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // The search goes on behind the inserted text, so a value that contains the placeholder itself
  // cannot make this loop run forever.
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// Where a package or manifest may come from: https anywhere, plain http only on this computer.
std::expected<void, std::string> trusted_address(std::string_view url, std::string_view what) {
  // The argument `what` starts the error text, as in "the package address must use https".
  auto parsed = platform::parse_http_url(url);
  if (!parsed)
    return std::unexpected(std::string(what) + " is not a valid URL: " + parsed.error());
  if (parsed->scheme != "https" && !platform::is_loopback_host(parsed->host))
    return std::unexpected(std::string(what) + " must use https");
  return {};
}

// A missing member and one that is not text both give none, so {"version": 2} counts as having no
// version.
std::optional<std::string> text_member(const records::Value& object, std::string_view key) {
  const records::Value* v = object.find(key);
  if (v == nullptr || !v->is_string())
    return std::nullopt;
  return v->as_string();
}

std::optional<std::uint64_t> content_length(const platform::HttpResponse& response) {
  const auto text = response.header("Content-Length");
  if (!text || text->empty())
    return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : *text) {
    // The bound is tested before n grows: at most (UINT64_MAX - 9) / 10 leaves room for n * 10 +
    // 9. "1024" runs through 1, 10, 102 and 1024; "12 KB" stops at the space and gives none, so
    // the length counts as unknown.
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10)
      return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

} // namespace

std::string DownloadEvent::to_json() const {
  records::Writer w;
  w.begin_object();
  w.key("event");
  switch (kind) {
  case Kind::Started:
    w.string("Started");
    w.key("data");
    w.begin_object();
    // Without a length the data object stays and is empty: {"event":"Started","data":{}}.
    if (content_length) {
      w.key("contentLength");
      w.number(*content_length);
    }
    w.end_object();
    break;
  case Kind::Progress:
    w.string("Progress");
    w.key("data");
    w.begin_object();
    w.key("chunkLength");
    w.number(chunk_length);
    w.end_object();
    break;
  case Kind::Finished:
    w.string("Finished");
    break;
  }
  w.end_object();
  return w.take();
}

std::string fill_endpoint(std::string_view endpoint, const UpdaterSettings& settings) {
  std::string url(endpoint);
  replace_all(url, "{{target}}", platform::percent_encode(settings.target));
  replace_all(url, "{{arch}}", platform::percent_encode(settings.arch));
  replace_all(url, "{{current_version}}", platform::percent_encode(settings.current_version));
  return url;
}

std::expected<Updater, std::string> Updater::create(UpdaterSettings settings,
                                                    std::string endpoint) {
  // The test needs the filled address, since the placeholders' braces do not belong in a URL. The
  // endpoint itself is stored unfilled, and check() fills it again from the same settings.
  GL_RETURN_IF_ERROR(trusted_address(fill_endpoint(endpoint, settings), "the update endpoint"));
  // Comparing the version with itself gives none only when it cannot be parsed. With that ruled
  // out here, a failed comparison in check() can be blamed on the manifest's version.
  if (!compare_versions(settings.current_version, settings.current_version))
    return std::unexpected("the running version is not a version: " + settings.current_version);
  auto key = platform::parse_minisign_public_key(settings.pubkey);
  if (!key)
    return std::unexpected("the updater's public key is invalid: " + key.error());
  return Updater(std::move(settings), std::move(endpoint), *key);
}

std::expected<std::optional<UpdateOffer>, std::string> Updater::check() const {
  platform::HttpRequest request;
  request.method = "GET";
  request.url = fill_endpoint(endpoint_, settings_);
  request.headers.push_back({"Accept", "application/json"});
  request.connect_timeout = settings_.connect_timeout;
  request.total_timeout = settings_.check_timeout;
  request.max_response_bytes = settings_.max_manifest_bytes;
  auto response = platform::http_request(request);
  if (!response)
    return std::unexpected("the manifest could not be fetched: " + response.error().text);
  // Must come before the test for 200, or this regular "no update" reply would be reported as a
  // failure.
  if (response->status == 204)
    return std::nullopt;
  if (response->status != 200)
    return std::unexpected("the manifest server replied with status " +
                           std::to_string(response->status));

  auto manifest = records::parse_value(response->body);
  if (!manifest)
    return std::unexpected("the manifest is not JSON: " + manifest.error().text());
  if (!manifest->is_object())
    return std::unexpected(std::string("the manifest is not a JSON object"));
  const auto version = text_member(*manifest, "version");
  if (!version)
    return std::unexpected(std::string("the manifest has no version"));
  const auto newer = compare_versions(*version, settings_.current_version);
  if (!newer)
    return std::unexpected("the manifest's version is not a version: " + *version);
  // Decided before any package is looked for, so a manifest with the running version is no error
  // even if it lists nothing for this system. Running 1.2.0 against 1.2.0 compares as 0 and ends
  // here.
  if (*newer <= 0)
    return std::nullopt;

  const records::Value* source = &*manifest;
  const std::string platform_key = settings_.target + "-" + settings_.arch;
  if (const records::Value* platforms = manifest->find("platforms");
      platforms != nullptr && platforms->is_object()) {
    // An object under "platforms" takes over completely: url and signature at the top level are
    // then ignored, and a missing entry is an error. Target "linux" and arch "x86_64" look up
    // "linux-x86_64".
    source = platforms->find(platform_key);
    if (source == nullptr || !source->is_object())
      return std::unexpected("the manifest offers no package for " + platform_key);
  }
  const auto url = text_member(*source, "url");
  const auto signature = text_member(*source, "signature");
  if (!url || !signature)
    return std::unexpected("the manifest offers no signed package for " + platform_key);
  GL_RETURN_IF_ERROR(trusted_address(*url, "the package address"));

  UpdateOffer offer;
  offer.current_version = settings_.current_version;
  offer.version = *version;
  // A date that cannot be read leaves the field empty and does not cost the offer.
  if (const auto date = text_member(*manifest, "pub_date"))
    offer.date = rfc3339_date(*date);
  offer.body = text_member(*manifest, "notes");
  offer.url = *url;
  offer.signature = *signature;
  // Moved last, because source and the members read above lie inside the manifest.
  offer.raw_json = std::move(*manifest);
  return offer;
}

std::expected<std::vector<std::uint8_t>, std::string>
Updater::download(const UpdateOffer& offer, const DownloadEvents& events) const {
  // Tested again because an offer is a plain struct that a caller can fill or change after
  // check().
  GL_RETURN_IF_ERROR(trusted_address(offer.url, "the package address"));
  bool started = false;
  const auto emit = [&](const DownloadEvent& e) {
    // Calling an empty std::function throws, and the default argument is an empty one.
    if (events)
      events(e);
  };
  platform::HttpRequest request;
  request.method = "GET";
  request.url = offer.url;
  request.headers.push_back({"Accept", "application/octet-stream"});
  request.connect_timeout = settings_.connect_timeout;
  request.total_timeout = settings_.download_timeout;
  request.max_response_bytes = settings_.max_package_bytes;
  request.receive_progress = [&](std::size_t chunk, const platform::HttpResponse& so_far) {
    // An error reply can have a body too; its pieces must not be reported as package progress.
    if (so_far.status != 200)
      return;
    // The first piece sends Started ahead of its own Progress. A package of 1000 bytes arriving as
    // 600 and 400 gives Started with 1000 if announced, Progress 600, Progress 400, then Finished.
    if (!started) {
      started = true;
      emit({DownloadEvent::Kind::Started, content_length(so_far), 0});
    }
    emit({DownloadEvent::Kind::Progress, std::nullopt, chunk});
  };
  logging::info(kLogTarget, "下载更新 {}", offer.version);
  auto response = platform::http_request(request);
  if (!response)
    return std::unexpected("the update could not be downloaded: " + response.error().text);
  if (response->status != 200)
    return std::unexpected("the update download replied with status " +
                           std::to_string(response->status));
  // If no piece was reported, as with an empty body, Started is sent here so that it still
  // precedes Finished.
  if (!started)
    emit({DownloadEvent::Kind::Started, content_length(*response), 0});
  // Finished says that the bytes are in, not that they are accepted: the signature is checked
  // afterwards, so a listener must wait for the result of download().
  emit({DownloadEvent::Kind::Finished, std::nullopt, 0});

  // Points into the response body, so response must stay alive and unchanged until the copy in the
  // return statement.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(response->body.data());
  auto verified =
      platform::verify_minisign(key_, std::span(bytes, response->body.size()), offer.signature);
  if (!verified) {
    logging::warn(kLogTarget, "更新 {} 的签名校验失败，已拒绝安装: {}", offer.version,
                  verified.error());
    return std::unexpected("the update's signature did not verify: " + verified.error());
  }
  return std::vector<std::uint8_t>(bytes, bytes + response->body.size());
}

// Checks no signature itself: pass only bytes that download() returned.
std::expected<platform::UpdateInstalled, std::string>
Updater::install(const std::vector<std::uint8_t>& verified) const {
  std::filesystem::path executable = settings_.executable;
  if (executable.empty()) {
    auto current = platform::current_executable();
    if (!current)
      return std::unexpected("the program's executable could not be found: " + current.error());
    executable = std::move(*current);
  }
  auto installed = platform::install_update_package(verified, executable, settings_.installer_args);
  if (!installed)
    return std::unexpected("the update could not be installed: " + installed.error());
  logging::info(kLogTarget, "更新已安装");
  return installed;
}

} // namespace gridlune::core::update
