/*
 * Turns chart series, split laps, track sections and channel options into answer text. The lists
 * and the plain chart go through a Writer, which places the commas and brackets itself. The packed
 * answers are put together from literal JSON pieces and number arrays, and go back to to_json when
 * their strings rule out packing.
 */
#include "gridlune/records/chart.hpp"

#include "gridlune/records/lap_split.hpp"
#include "gridlune/records/packed_answer.hpp"

namespace gridlune::records {

std::expected<std::string, std::string> ChartSeries::to_json() const {
  // A lap has thousands of points: one allocation of about the text's size spares the copies
  // of a growing buffer.
  Writer w;
  // Four series of 1000 points reserve 256 + 20 * 4000 = 80256 bytes; a longer text still works,
  // it just reallocates.
  w.reserve(256 + 20 * (x.size() + y.size() + time.size() + pct.size()));
  write(w, *this);
  return w.take();
}

std::expected<std::string, std::string> ChartSeries::to_packed_answer() const {
  PackedAnswer a;
  // PackedAnswer puts no commas or braces between members, so these literals must spell them, in
  // the right order.
  a.text("{\"fileName\":");
  a.string(file_name);
  a.text(",\"lapText\":");
  a.string(lap_text);
  a.text(",\"channelName\":");
  a.string(channel_name);
  a.text(",\"title\":");
  a.string(title);
  a.text(",\"x\":");
  a.numbers(x);
  a.text(",\"y\":");
  a.numbers(y);
  a.text(",\"time\":");
  a.numbers(time);
  a.text(",\"pct\":");
  a.numbers(pct);
  a.text("}");
  // Asked only after the last string is in, since each of them can clear the flag; the pieces
  // gathered so far are then dropped.
  if (!a.packable())
    return to_json();
  return a.take();
}

std::expected<std::string, std::string> SplitLapResult::to_packed_answer() const {
  PackedAnswer a;
  a.text("{\"bytes\":");
  // The span selects the byte overload, which copies the bytes without testing each value.
  a.numbers(std::span<const std::uint8_t>(bytes));
  a.text(",\"md5\":");
  a.string(md5);
  a.text("}");
  if (!a.packable())
    return to_json();
  return a.take();
}

std::string TrackSection::list_to_json(std::span<const TrackSection> sections) {
  Writer w;
  w.begin_array();
  for (const auto& s : sections)
    s.serialize(w);
  w.end_array();
  return w.take();
}

std::vector<ChannelOption> channel_options() {
  std::vector<ChannelOption> out;
  out.reserve(channel_table.size());
  for (const auto& row : channel_table) {
    out.push_back(ChannelOption{std::string(row.var_name), std::string(row.display_name),
                                std::string(row.unit), row.is_track_map,
                                std::string(row.primary_color)});
  }
  return out;
}

std::string ChannelOption::list_to_json() {
  Writer w;
  w.begin_array();
  for (const auto& o : channel_options())
    o.serialize(w);
  w.end_array();
  return w.take();
}

} // namespace gridlune::records
