#include "gridlune/core/auth/session_store.hpp"

#include <system_error>

#include "gridlune/core/paths/stored_file.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/platform/replace_file.hpp"

namespace gridlune::core::auth {

namespace fs = std::filesystem;

namespace {

// A file there that does not load is moved aside with a warning, so the reason the driver is
// signed out is in the log and the file survives the next store or removal. The reason never
// quotes the file: it holds the driver's tokens.
std::optional<records::SessionModel> read_session_file(const fs::path& file) {
  auto stored = paths::read_stored_text(file, kSessionFileLimit);
  switch (stored.state) {
  case paths::StoredState::Missing:
  case paths::StoredState::Unreachable:
    return std::nullopt;
  case paths::StoredState::Unusable:
    break;
  case paths::StoredState::Text:
    if (auto session = records::SessionModel::from_json(stored.text))
      return std::move(*session);
    stored.problem = "内容不是有效的会话记录";
    break;
  }
  paths::set_aside(file, stored, kSessionLogTarget);
  return std::nullopt;
}

} // namespace

std::optional<records::SessionModel> load_session(const paths::AppPaths& paths) {
  const auto file = paths.session_file();
  if (!file)
    return std::nullopt;
  return read_session_file(*file);
}

void store_session(const paths::AppPaths& paths, const records::SessionModel& session) {
  const auto file = paths.session_file();
  if (!file)
    return;
  read_session_file(*file);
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
