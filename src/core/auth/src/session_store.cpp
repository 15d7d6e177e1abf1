#include "gridlune/core/auth/session_store.hpp"

#include <system_error>

#include "gridlune/logging/log.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/platform/file_metadata.hpp"
#include "gridlune/platform/replace_file.hpp"
#include "gridlune/support/text.hpp"

namespace gridlune::core::auth {

namespace fs = std::filesystem;

namespace {

enum class FileState { Missing, Session, Bad };

struct Loaded {
  FileState state = FileState::Missing;
  std::optional<records::SessionModel> session;
};

Loaded read_session_file(const fs::path& file) {
  Loaded out;
  if (!platform::file_metadata(file))
    return out;
  out.state = FileState::Bad;
  const auto bytes = platform::read_whole_file(file);
  if (!bytes)
    return out;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!support::is_valid_utf8(text))
    return out;
  auto session = records::SessionModel::from_json(text);
  if (!session)
    return out; // the reader's text may quote a token: it goes nowhere
  out.state = FileState::Session;
  out.session = std::move(*session);
  return out;
}

} // namespace

std::optional<records::SessionModel> load_session(const paths::AppPaths& paths) {
  const auto file = paths.session_file();
  if (!file)
    return std::nullopt;
  return read_session_file(*file).session;
}

void store_session(const paths::AppPaths& paths, const records::SessionModel& session) {
  const auto file = paths.session_file();
  if (!file)
    return;
  if (read_session_file(*file).state == FileState::Bad) {
    fs::path bad = *file;
    bad += ".bad";
    if (auto moved = platform::rename_replacing(*file, bad); !moved) {
      logging::warn(kSessionLogTarget, "session.json 无法读取，也无法移走（{}），未保存会话",
                    moved.error());
      return;
    }
    logging::warn(kSessionLogTarget, "session.json 无法读取，已移至 session.json.bad");
  }
  if (auto made = paths.create_root(); !made) {
    logging::warn(kSessionLogTarget, "保存 session.json 失败: {}", made.error());
    return;
  }
  if (auto written = platform::write_file_replacing(*file, session.serialize_pretty(),
                                                    platform::FileAccess::OwnerOnly);
      !written)
    logging::warn(kSessionLogTarget, "保存 session.json 失败: {}", written.error());
}

void remove_session(const paths::AppPaths& paths) {
  const auto file = paths.session_file();
  if (!file)
    return;
  std::error_code ignored;
  fs::remove(*file, ignored);
}

} // namespace gridlune::core::auth
