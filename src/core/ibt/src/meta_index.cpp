// The index file and the metadata files: names, line format, loading and saving.
#include "gridlune/core/ibt/meta_index.hpp"

#include <array>
#include <limits>

#include "gridlune/core/ibt/path_text.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/platform/replace_file.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/records/writer.hpp"
#include "gridlune/support/propagate.hpp"
#include "gridlune/support/text.hpp"

namespace gridlune::core::ibt {

namespace fs = std::filesystem;

// FNV-1a: each byte is xored in before the multiplication, which wraps modulo 2^64. Metadata file
// names come from this value, so changing it would give every path a new name.
std::uint64_t fnv1a64(std::string_view bytes) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // Without the cast, a byte above 127 would be sign-extended where char is signed and would
    // alter the upper bits as well.
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Digits are filled from the right, lowest four bits first, so the name has 16 hex digits with
// leading zeros: a hash of 0x1f ends in "001f.json".
std::string meta_file_name(std::string_view path_text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t hash = fnv1a64(path_text);
  std::string name(16, '0');
  for (int i = 15; i >= 0; --i) {
    name[static_cast<std::size_t>(i)] = kHex[hash & 0xF];
    hash >>= 4;
  }
  return name + ".json";
}

// The keys must match those in field_of, or the line will not read back. No newline is added here;
// format_meta_index does that.
std::string format_meta_index_line(const MetaIndexEntry& entry) {
  records::Writer w;
  w.begin_object();
  w.key("path");
  w.string(entry.path);
  w.key("size");
  w.number(entry.size);
  w.key("mtimeSecs");
  w.number(entry.mtime_secs);
  w.key("metaFile");
  w.string(entry.meta_file);
  w.key("schema");
  w.number(std::uint64_t{entry.schema});
  w.end_object();
  return w.take();
}

namespace {

// The order is part of the format: it gives the element positions of the array form and the index
// into kKeys. kFieldCount is a count, not a field.
enum Field : std::uint8_t { kPath, kSize, kMtime, kMetaFile, kSchema, kFieldCount };

// Reads the value of one field at the reader's position.
bool read_field(records::TextReader& r, Field field, MetaIndexEntry& e) {
  switch (field) {
  case kPath:
    return r.read_string(e.path, "a string");
  case kSize:
    return r.read_unsigned(e.size, std::numeric_limits<std::uint64_t>::max(), "u64");
  case kMtime:
    return r.read_signed(e.mtime_secs, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max(), "i64");
  case kMetaFile:
    return r.read_string(e.meta_file, "a string");
  case kSchema: {
    // Read into a wider variable with the 32-bit maximum as the limit, so the narrowing below
    // loses nothing.
    std::uint64_t schema = 0;
    if (!r.read_unsigned(schema, std::numeric_limits<std::uint32_t>::max(), "u32"))
      return false;
    e.schema = static_cast<std::uint32_t>(schema);
    return true;
  }
  case kFieldCount:
    break;
  }
  return false;
}

// A key's position in the table is its Field value, so the table must keep the order of the enum.
std::optional<Field> field_of(std::string_view key) {
  static constexpr std::array<std::string_view, kFieldCount> kKeys = {"path", "size", "mtimeSecs",
                                                                      "metaFile", "schema"};
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (key == kKeys[i])
      return static_cast<Field>(i);
  }
  return std::nullopt;
}

// Accepts keys in any order. Unknown keys are skipped with their values, so a line with extra
// fields still loads, but a known key given twice rejects the line.
bool read_object(records::TextReader& r, MetaIndexEntry& e) {
  if (!r.enter())
    return false;
  std::array<bool, kFieldCount> seen{};
  bool first = true;
  for (;;) {
    std::string_view key;
    const auto step = r.next_key(first, key);
    if (step == records::TextReader::Step::Fail)
      return false;
    if (step == records::TextReader::Step::End)
      break;
    const auto field = field_of(key);
    if (!r.colon())
      return false;
    // The value has to be consumed even when it is not wanted, or the reader would not stand at
    // the next key.
    if (!field) {
      if (!r.skip_value())
        return false;
      continue;
    }
    if (seen[*field])
      return false; // a key given twice
    seen[*field] = true;
    if (!read_field(r, *field, e))
      return false;
  }
  if (!r.end_object())
    return false;
  r.leave();
  // Every field but the schema is required; a missing schema reads as 0.
  return seen[kPath] && seen[kSize] && seen[kMtime] && seen[kMetaFile];
}

// Reads the same fields by position, without keys: four elements leave the schema at its default,
// five set it.
bool read_array(records::TextReader& r, MetaIndexEntry& e) {
  if (!r.enter())
    return false;
  bool first = true;
  for (int f = 0; f < kFieldCount; ++f) {
    const auto step = r.next_element(first);
    if (step == records::TextReader::Step::Fail)
      return false;
    if (step == records::TextReader::Step::End) {
      if (f < kSchema)
        return false; // the schema is the only optional element
      break;
    }
    if (!read_field(r, static_cast<Field>(f), e))
      return false;
  }
  if (!r.end_array())
    return false; // also refuses a sixth element
  r.leave();
  return true;
}

} // namespace

// The first character selects the object or the array form; anything else, an empty line included,
// gives no entry.
std::optional<MetaIndexEntry> parse_meta_index_line(std::string_view line) {
  records::TextReader r(line);
  MetaIndexEntry entry;
  const int c = r.peek();
  bool ok = false;
  if (c == '{') {
    ok = read_object(r, entry);
  } else if (c == '[') {
    ok = read_array(r, entry);
  }
  if (!ok || !r.finish())
    return std::nullopt;
  return entry;
}

std::string format_meta_index(const MetaIndex& index) {
  std::string text;
  // Only an estimate of the line length; longer lines make the string grow.
  text.reserve(index.size() * 160);
  for (const auto& [path, entry] : index) {
    // The key is the path the entry is stored under; an entry's own path always equals it.
    text += format_meta_index_line(entry);
    text += '\n';
  }
  return text;
}

// Invalid UTF-8 anywhere discards the whole index, while a line that does not parse loses only
// itself. When a path appears on several lines, the last one wins.
MetaIndex parse_meta_index(std::string_view text) {
  MetaIndex index;
  if (!support::is_valid_utf8(text))
    return index;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    // A last line without a newline is still read, and pos then moves to the end of the text to
    // stop the loop.
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? text.npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (nl != std::string_view::npos && line.ends_with('\r'))
      line.remove_suffix(1);
    if (auto entry = parse_meta_index_line(line)) {
      // Copied out first, because the entry itself is moved into the map in the next statement.
      auto key = entry->path;
      index.insert_or_assign(std::move(key), std::move(*entry));
    }
  }
  return index;
}

// Callers must check for an empty result before joining a file name to it, since that would give a
// relative path.
fs::path meta_dir(const platform::KnownFolders& folders) {
  if (auto documents = folders.documents())
    return *documents / "gridlune" / "ibt-meta";
  if (auto roaming = folders.roaming_app_data())
    return *roaming / "ibt-meta";
  // Never a folder relative to the working directory: no store at all.
  return {};
}

namespace {

// Our own files stay far below these; anything larger was not written by us and is treated as
// unreadable rather than loaded into memory.
constexpr std::uint64_t kMaxIndexBytes = 256ULL << 20;
constexpr std::uint64_t kMaxMetaFileBytes = 64ULL << 20;

// The size is checked before memory is reserved. Failure to open, measure or read gives nothing,
// whereas an empty file gives an empty string.
std::optional<std::string> read_small_file(const fs::path& path, std::uint64_t limit) {
  auto file = platform::ReadFile::open(path);
  if (!file)
    return std::nullopt;
  auto size = file->size();
  if (!size || *size > limit)
    return std::nullopt;
  std::string text(static_cast<std::size_t>(*size), '\0');
  auto span = std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
  if (!file->read_exact_at(0, span))
    return std::nullopt;
  return text;
}

// A metadata file name is a plain name inside the metadata folder.
bool is_plain_file_name(std::string_view name) {
  // The name comes from a line of the index file, so it may hold any text. A separator or colon
  // could lead out of the folder: "../x.json" is refused.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string_view::npos;
}

} // namespace

std::optional<std::string> read_meta_index_text(const fs::path& folder) {
  return read_small_file(folder / kMetaIndexFileName, kMaxIndexBytes);
}

// A missing or unreadable index counts as an empty one, so the records are simply built again.
MetaIndex load_meta_index(const fs::path& folder) {
  auto text = read_meta_index_text(folder);
  if (!text)
    return {};
  return parse_meta_index(*text);
}

std::expected<void, std::string> save_meta_index(const fs::path& folder, const MetaIndex& index) {
  return platform::write_file_replacing(folder / kMetaIndexFileName, format_meta_index(index));
}

std::expected<void, std::string>
save_meta_index_if_changed(const fs::path& folder, const MetaIndex& index,
                           const std::optional<std::string>& stored) {
  std::string text = format_meta_index(index);
  // Compares the rendered text rather than the entries, so an index stored with blank or
  // unreadable lines is rewritten. Without stored text the file is written even when the index is
  // empty.
  if (stored && *stored == text)
    return {};
  return platform::write_file_replacing(folder / kMetaIndexFileName, text);
}

namespace {

// What an index entry keeps of a file's modification time: whole seconds since 1970 (UTC);
// nothing before 1970.
std::optional<std::int64_t> modified_seconds(const platform::FileMetadata& metadata) {
  // Refused before dividing, because integer division rounds toward zero and half a second before
  // 1970 would become second 0. From there on fractions are dropped: 1,999,999,999 ns gives 1.
  if (metadata.modified_ns < 0)
    return std::nullopt;
  return metadata.modified_ns / 1'000'000'000;
}

} // namespace

// Size and whole second must both match. A file dated before 1970 matches no entry.
bool entry_is_current(const MetaIndexEntry& entry, const platform::FileMetadata& metadata) {
  const auto seconds = modified_seconds(metadata);
  return seconds && entry.size == metadata.size && entry.mtime_secs == *seconds;
}

// The metadata file is written first and indexed only on success, so a failed write adds no entry.
// Only the index in memory changes; saving it is left to the caller.
std::expected<void, std::string> write_file_meta(const fs::path& folder, MetaIndex& index,
                                                 std::string_view path_text,
                                                 const records::TelemetryFileInfo& info,
                                                 const platform::FileMetadataSource& files,
                                                 std::optional<platform::FileMetadata> expected) {
  std::string name = meta_file_name(path_text);
  GL_TRY_RETURN(json, info.to_json());
  if (auto written = platform::write_file_replacing(folder / name, *json); !written)
    return written;
  index_meta_file(index, path_text, std::move(name), files, expected);
  return {};
}

void index_meta_file(MetaIndex& index, std::string_view path_text, std::string name,
                     const platform::FileMetadataSource& files,
                     std::optional<platform::FileMetadata> expected) {
  // Queried anew here, after the record was built, so that it can be compared with the expected
  // stamp.
  const auto metadata = files.metadata(path_from_text(path_text));
  if (!metadata)
    return;
  const auto seconds = modified_seconds(*metadata);
  if (!seconds)
    return;
  std::string key(path_text);
  MetaIndexEntry entry{key, metadata->size, *seconds, std::move(name), kMetaSchema};
  // With an expected stamp, a size or second that differs now means the file changed while its
  // record was being built: a stamp of second 100 against 105 now adds nothing. An entry already
  // held for the path stays as it was.
  if (expected && !entry_is_current(entry, *expected))
    return;
  index.insert_or_assign(key, std::move(entry));
}

// A refused name, an unreadable or oversized file and text that does not parse all give the same
// empty result, which the lookup of stored records treats as not stored.
std::optional<records::TelemetryFileInfo> read_meta_file(const fs::path& folder,
                                                         std::string_view name) {
  if (!is_plain_file_name(name))
    return std::nullopt;
  auto text = read_small_file(folder / path_from_text(name), kMaxMetaFileBytes);
  if (!text)
    return std::nullopt;
  auto info = records::from_json<records::TelemetryFileInfo>(*text);
  if (!info)
    return std::nullopt;
  return std::move(*info);
}

} // namespace gridlune::core::ibt
