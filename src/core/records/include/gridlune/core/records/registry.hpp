#pragma once
// Every record by name, for the inspector (`gridlune-dev json RECORD FILE`) and the fuzzer:
// read a text with the record's text reader and write the record back.
//
// Adding a record to the table is one line in src/registry.cpp:
//   entry<ConvertResult>("ConvertResult"),
//   entry<AppConfigPatch>("AppConfigPatch", /*indented=*/true),

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "gridlune/records/codec.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::records {

struct RecordEntry {
  std::string_view name;
  // Reads `text` as the record (the whole text) and writes it in `layout`; the reader's error
  // (with its position) or, as an Error without position, the writer's.
  std::expected<std::string, Error> (*read_write)(std::string_view text, Layout layout);
  // Whether the record has the indented layout (config.json and session.json).
  bool indented;
};

template <class T>
std::expected<std::string, Error> read_then_write(std::string_view text, Layout layout) {
  GL_TRY_RETURN(r, read_json<T>(text));
  auto w = layout == Layout::Indented ? to_json_indented(*r) : to_json(*r);
  if (!w)
    return std::unexpected(Error{std::move(w.error())});
  return std::move(*w);
}

template <class T> constexpr RecordEntry entry(std::string_view name, bool indented = false) {
  return RecordEntry{name, &read_then_write<T>, indented};
}

std::span<const RecordEntry> record_table();
// nullptr when no record has that name.
const RecordEntry* find_record(std::string_view name);

} // namespace gridlune::records
