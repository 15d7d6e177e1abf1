#pragma once
// IBT to LD: one recording converted into an LD file with its LDX sidecar.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "format_ld/ld_source.hpp"
#include "format_ld/write_ld.hpp"

namespace gridlune::format_ld {

// The header texts. `player_car_idx` is the first frame's PlayerCarIdx when there is a frame;
// a negative index counts as none.
//  - driver: the UserName of the player's car, else the first non-empty UserName, else
//    "Unknown Driver";
//  - vehicle: the whole CarPath of the player's car, else the last backslash piece of the first
//    non-empty CarPath, else "Unknown Car";
//  - venue: TrackDisplayName, else TrackName, else "Unknown Track";
//  - session type: the current session's type, else the last non-empty type other than
//    "Offline Testing", else "Practice".
LdHeaderTexts ld_header_texts(const LdSessionInfo& info,
                              std::optional<std::int32_t> player_car_idx);

// Reads the IBT file, converts it and writes `ld_path` and its sidecar. Paths are used as given.
// Errors: "IBT 文件不存在: {path}" when the IBT path cannot be queried, the reader's error when the
// file cannot be read or parsed, the file system's error when the LD file cannot be written, and
// a refusal when an output path names the source file.
std::expected<records::ConvertResult, std::string> convert_ibt_to_ld(std::string_view ibt_path,
                                                                     std::string_view ld_path);

} // namespace gridlune::format_ld
