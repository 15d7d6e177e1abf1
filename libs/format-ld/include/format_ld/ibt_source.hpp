#pragma once
// A parsed IBT file seen as the LD writer's frame source.

#include <optional>

#include "format_ibt/ibt_file.hpp"
#include "format_ld/ld_source.hpp"

namespace gridlune::format_ld {

// Reads the frames one at a time through the reader's frame view (no map per frame). The file
// must outlive the source.
class IbtFrameSource final : public LdFrameSource {
public:
  explicit IbtFrameSource(const format_ibt::IbtFile& file);

  std::uint64_t frame_count() const override;
  const std::vector<LdVariable>& variables() const override { return variables_; }
  std::int32_t tick_rate() const override;
  std::expected<void, std::string> read_columns(std::span<const LdColumn> columns,
                                                std::size_t block_frames,
                                                const LdBlockSink& sink) const override;
  std::vector<float> convert_units(std::string_view name, std::span<const float> values,
                                   std::string_view unit) const override;

private:
  const format_ibt::IbtFile* file_;
  std::vector<LdVariable> variables_;
};

// The session values the header texts and the sidecar use.
LdSessionInfo ld_session_info(const format_ibt::IbtFile& file);

// PlayerCarIdx of frame 0 as frame_value_as_i32 reads it (0 when absent); none without frames.
std::optional<std::int32_t> first_player_car_idx(const format_ibt::IbtFile& file);

} // namespace gridlune::format_ld
