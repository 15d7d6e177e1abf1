#pragma once
// Writing one converted recording: the LD file, then its LDX sidecar.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "format_ld/ld_image.hpp"
#include "format_ld/ld_source.hpp"
#include "gridlune/records/chart.hpp"

namespace gridlune::format_ld {

// Writes a file of `size` bytes over `target` through a temporary file beside it: `fill` writes
// at positions, and bytes it never writes read as zero. On any failure (of the file system or of
// `fill`) the temporary file is removed, an existing target keeps its content, and the error
// text is returned.
std::expected<void, std::string>
write_ld_file(const std::filesystem::path& target, std::uint64_t size,
              const std::function<std::expected<void, std::string>(LdOutput& out)>& fill);

// Refuses output paths that would overwrite the source recording: the LD path or its sidecar
// path naming the IBT file, or the LD path naming its own sidecar.
std::expected<void, std::string> check_output_paths(std::string_view ibt_path,
                                                    std::string_view ld_path);

// The sidecar's values: venue (the session's TrackName when it has any non-space character,
// else the header venue), event and session (the session type), the track length in km, the
// weather and the car setup.
LdxDetails ldx_details(const LdSessionInfo& info, const LdHeaderTexts& texts);

// Writes the sidecar at `sidecar_path` through `write`. When that fails, the sidecar that was
// there is removed, since it describes an earlier LD file; the write's result is returned.
std::expected<void, std::string>
replace_sidecar(std::string_view sidecar_path,
                const std::function<std::expected<void, std::string>()>& write);

// An LD file holds a few bytes per frame and channel, about 1.3 times its IBT source. A source
// whose frame length is far smaller than its variables need (a hostile or broken header) would
// count a frame for every few bytes and give an LD hundreds of times its size: the export
// refuses, before writing anything, an LD beyond this factor times its source plus the fixed
// header and channel records that every LD holds.
inline constexpr std::uint64_t kLdSizeFactor = 16;
std::uint64_t ld_size_limit(std::uint64_t source_size) noexcept;
// Fails with a text naming both sizes when an LD of `ld_size` bytes exceeds ld_size_limit of the
// file at `ibt_path`.
std::expected<void, std::string> check_ld_size(std::string_view ibt_path, std::uint64_t ld_size);

// "%d/%m/%Y" and "%H:%M:%S" of the local time now.
LdStamp local_stamp();

// Writes the LD file over `ld_path` (through a temporary file, so an earlier file stays whole
// when writing fails; the samples go out block by block, never as one whole-file buffer), then
// the sidecar; a sidecar that cannot be written is not reported (an earlier one is removed).
// The result's paths are as passed (the LD path, not the sidecar's); its `sample_count` is the
// nominal frame count × 365, not the number of samples stored.
std::expected<records::ConvertResult, std::string>
write_ld(std::string_view ibt_path, std::string_view ld_path, const LdFrameSource& source,
         const LdSessionInfo& info, const LdHeaderTexts& texts);

} // namespace gridlune::format_ld
