#pragma once
// A parsed IBT file seen as the LD writer's frame source.

#include <optional>

#include "format_ibt/ibt_file.hpp"
#include "format_ld/ld_source.hpp"

namespace gridlune::format_ld {

// Reads the frames in blocks of records, column by column (through the reader's frame view for
// names that frame-set rules decide, never a map per frame). The file must outlive the source.
class IbtFrameSource final : public LdFrameSource {
public:
  // Frames from the file's frame data.
  explicit IbtFrameSource(const format_ibt::IbtFile& file);
  // Frames read a block at a time from `frames`, the open file `head` was parsed from without
  // its frames; both must outlive the source.
  IbtFrameSource(const format_ibt::IbtFile& head, const platform::ReadFile& frames);

  std::uint64_t frame_count() const override;
  const std::vector<LdVariable>& variables() const override { return variables_; }
  std::int32_t tick_rate() const override;
  std::expected<void, std::string> read_columns(std::span<const LdColumn> columns,
                                                std::size_t block_frames,
                                                const LdBlockSink& sink) const override;
  std::vector<std::optional<LdFieldPlace>> places(std::span<const LdColumn> columns) const override;
  std::expected<void, std::string> read_blocks(std::span<const LdColumn> columns,
                                               std::size_t block_frames,
                                               const LdRecordSink& sink) const override;

private:
  // Both readings: with `fill_placed` every column comes as values, else placed columns are left
  // to the records handed over.
  std::expected<void, std::string> read(std::span<const LdColumn> columns, std::size_t block_frames,
                                        bool fill_placed, const LdRecordSink& sink) const;

  const format_ibt::IbtFile* file_;
  const platform::ReadFile* frames_ = nullptr;
  std::vector<LdVariable> variables_;
};

// The session values the header texts and the sidecar use.
LdSessionInfo ld_session_info(const format_ibt::IbtFile& file);

// PlayerCarIdx of frame 0 as frame_value_as_i32 reads it (0 when absent); none without frames.
std::optional<std::int32_t> first_player_car_idx(const format_ibt::IbtFile& file);
// The same for a file parsed without its frames, reading frame 0 from `frames`.
std::expected<std::optional<std::int32_t>, std::string>
first_player_car_idx(const format_ibt::IbtFile& head, const platform::ReadFile& frames);

} // namespace gridlune::format_ld
