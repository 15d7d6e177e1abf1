/*
 * Turns one IBT recording into an LD file and its sidecar. The conversion checks the paths, parses
 * the recording without its frames, picks the header texts from the session data, and passes the
 * writer a source that reads frames from the still open file. The first step that fails ends the
 * run with its error text.
 */
#include "format_ld/convert.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "format_ibt/units.hpp"
#include "format_ibt/values.hpp"
#include "format_ld/ibt_source.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::format_ld {

LdHeaderTexts ld_header_texts(const LdSessionInfo& info,
                              std::optional<std::int32_t> player_car_idx) {
  LdHeaderTexts t;
  const bool valid = player_car_idx && *player_car_idx >= 0;
  const auto& drivers = info.drivers;
  // An entry counts only when its text is filled in, so a player without a UserName falls through
  // to the first driver who has one. Name and car path are searched separately and may come from
  // different entries.
  const auto player = [&](auto member) {
    return std::find_if(drivers.begin(), drivers.end(), [&](const LdDriver& d) {
      return valid && d.car_idx == *player_car_idx && !(d.*member).empty();
    });
  };
  const auto first_with = [&](auto member) {
    return std::find_if(drivers.begin(), drivers.end(),
                        [&](const LdDriver& d) { return !(d.*member).empty(); });
  };

  if (auto it = player(&LdDriver::user_name); it != drivers.end()) {
    t.driver = it->user_name;
  } else if (auto any = first_with(&LdDriver::user_name); any != drivers.end()) {
    t.driver = any->user_name;
  } else {
    t.driver = "Unknown Driver";
  }

  if (auto it = player(&LdDriver::car_path); it != drivers.end()) {
    t.vehicle = it->car_path;
  } else if (auto any = first_with(&LdDriver::car_path); any != drivers.end()) {
    // Only this fallback shortens the path: "cars\gt3" becomes "gt3", while the player's own path
    // stays whole.
    const std::size_t cut = any->car_path.rfind('\\');
    t.vehicle = cut == std::string::npos ? any->car_path : any->car_path.substr(cut + 1);
  } else {
    t.vehicle = "Unknown Car";
  }

  if (!info.track_display_name.empty()) {
    t.venue = info.track_display_name;
  } else if (!info.track_name.empty()) {
    t.venue = info.track_name;
  } else {
    t.venue = "Unknown Track";
  }

  const auto current =
      std::find_if(info.sessions.begin(), info.sessions.end(), [&](const LdSession& s) {
        return s.num == info.current_session_num && !s.type.empty();
      });
  // Searching backwards finds the latest entry first. "Offline Testing" is skipped only here; as
  // the current session's type it is kept.
  const auto last_other =
      std::find_if(info.sessions.rbegin(), info.sessions.rend(), [](const LdSession& s) {
        return !s.type.empty() && s.type != "Offline Testing";
      });
  if (current != info.sessions.end()) {
    t.session_type = current->type;
  } else if (last_other != info.sessions.rend()) {
    t.session_type = last_other->type;
  } else {
    t.session_type = "Practice";
  }
  return t;
}

std::expected<records::ConvertResult, std::string> convert_ibt_to_ld(std::string_view ibt_path,
                                                                     std::string_view ld_path) {
  std::error_code ec;
  const auto status = std::filesystem::status(platform::path_from_text(ibt_path), ec);
  // A failed query, such as denied access, gives the same text as a missing file.
  if (ec || !std::filesystem::exists(status)) {
    return std::unexpected("IBT 文件不存在: " + std::string(ibt_path));
  }
  // Must come before the writer runs, because the source is still being read while the LD file is
  // written.
  GL_RETURN_IF_ERROR(check_output_paths(ibt_path, ld_path));
  // The frames stay in the file and are read a block at a time, so that memory does not grow
  // with the recording.
  GL_TRY_RETURN(handle, platform::ReadFile::open(platform::path_from_text(ibt_path)));
  GL_TRY_RETURN(head, format_ibt::parse_ibt_file(*handle, false));
  // The head holds no frames, so frame 0 is read through the handle.
  GL_TRY_RETURN(player, first_player_car_idx(*head, *handle));
  // The source refers to both objects, which therefore have to live until write_ld returns.
  const IbtFrameSource source(*head, *handle);
  const LdSessionInfo info = ld_session_info(*head);
  const LdHeaderTexts texts = ld_header_texts(info, *player);
  return write_ld(ibt_path, ld_path, source, info, texts);
}

} // namespace gridlune::format_ld
