#pragma once
// An in-memory recording for the LD writer's tests: named columns of per-frame values.

#include <map>
#include <string>
#include <vector>

#include "format_ld/ld_source.hpp"

namespace gridlune::format_ld::test {

class MemorySource final : public LdFrameSource {
public:
  explicit MemorySource(std::uint64_t frames, std::int32_t tick_rate = 60)
      : frames_(frames), tick_rate_(tick_rate) {}

  // A scalar variable with one value per frame (missing frames read 0).
  MemorySource& scalar(const std::string& name, const std::string& unit,
                       std::vector<double> values) {
    vars_.push_back({name, unit, 1});
    values_[name] = std::move(values);
    return *this;
  }
  // An array variable; element e of frame f is elements[f][e].
  MemorySource& array(const std::string& name, const std::string& unit, std::int32_t count,
                      std::vector<std::vector<double>> elements) {
    vars_.push_back({name, unit, count});
    // The key is the index of the entry just pushed, so the push has to come first; read_columns
    // compares it with the column's var.
    arrays_[vars_.size() - 1] = std::move(elements);
    return *this;
  }

  std::uint64_t frame_count() const override { return frames_; }
  const std::vector<LdVariable>& variables() const override { return vars_; }
  std::int32_t tick_rate() const override { return tick_rate_; }
  std::expected<void, std::string> read_columns(std::span<const LdColumn> columns,
                                                std::size_t block_frames,
                                                const LdBlockSink& sink) const override {
    ++reads_;
    // block_frames must be above 0, since it alone moves first forward. Ten frames in blocks of 4
    // reach the sink as 4, 4 and 2.
    for (std::uint64_t first = 0; first < frames_; first += block_frames) {
      const auto frames =
          static_cast<std::size_t>(std::min<std::uint64_t>(block_frames, frames_ - first));
      // Values lie column after column, with this block's own frame count as the stride, so the
      // stride shrinks in a short last block.
      std::vector<double> block(columns.size() * frames, 0.0);
      for (std::size_t c = 0; c < columns.size(); ++c) {
        for (std::size_t f = 0; f < frames; ++f) {
          const std::size_t i = static_cast<std::size_t>(first + f);
          double v = 0;
          if (columns[c].kind == LdColumn::Kind::Value) {
            const auto it = values_.find(columns[c].name);
            if (it != values_.end() && i < it->second.size())
              v = it->second[i];
          } else {
            const auto it = arrays_.find(columns[c].var);
            if (it != arrays_.end() && i < it->second.size() &&
                columns[c].element < it->second[i].size()) {
              v = it->second[i][columns[c].element];
            }
          }
          block[c * frames + f] = v;
        }
      }
      // A sink that returns false ends the read early, which still counts as success.
      if (!sink(first, frames, block))
        break;
    }
    return {};
  }

  // Counts calls of read_columns, not blocks.
  int reads() const { return reads_; }

private:
  std::uint64_t frames_;
  std::int32_t tick_rate_;
  std::vector<LdVariable> vars_;
  std::map<std::string, std::vector<double>> values_;
  std::map<std::size_t, std::vector<std::vector<double>>> arrays_;
  mutable int reads_ = 0;
};

} // namespace gridlune::format_ld::test
