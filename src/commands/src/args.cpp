/*
 * Holds the arguments of one command call, given as JSON text, a ready value or a raw payload, and
 * reads single members on demand. For text, one scan notes where each top-level member begins and
 * ends; value parses a slice when it is first asked for and keeps the result, while byte_array
 * turns a list of numbers straight into bytes. Both go through member, which starts the scan and
 * reports a stored fault. Reading therefore changes the object, so calls on one Args must not
 * overlap.
 */
#include "gridlune/commands/args.hpp"

#include <algorithm>

#include "gridlune/records/writer.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::commands {

namespace {

enum class Plain { Bytes, Other, TooMany };

// A JSON array of integers 0 to 255 in plain form (no sign, fraction, exponent or leading zero);
// Other for anything else, which the value reader then names; TooMany as soon as it holds more
// than `max` elements.
Plain plain_byte_array(std::string_view t, std::vector<std::uint8_t>& out, std::uint64_t max) {
  // The slice must begin at '[' and end at ']': blanks are accepted between elements but not
  // around the brackets.
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t i = 0;
  const std::size_t n = t.size();
  if (n == 0 || t[0] != '[')
    return Plain::Other;
  out.clear();
  // Each element takes at least a digit and a separator, so n / 2 is enough: "[1,2,3]" has 7
  // characters and reserves 3. The cap keeps a long text from reserving more than max.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n / 2, max)));
  ++i;
  while (i < n && ws(t[i]))
    ++i;
  if (i < n && t[i] == ']')
    return i + 1 == n ? Plain::Bytes : Plain::Other;
  for (;;) {
    if (i >= n || t[i] < '0' || t[i] > '9')
      return Plain::Other;
    unsigned v = static_cast<unsigned>(t[i++] - '0');
    // After a leading 0 no further digit is read, so "07" leaves the 7 standing and fails the
    // check below. Otherwise at most three digits are taken, which keeps v under 1000.
    if (v != 0) {
      for (int k = 0; k < 2 && i < n && t[i] >= '0' && t[i] <= '9'; ++k)
        v = v * 10 + static_cast<unsigned>(t[i++] - '0');
    }
    // "256" fails by value; "1000" is read as 100 with a digit left over and fails by that.
    if (v > 255 || (i < n && t[i] >= '0' && t[i] <= '9'))
      return Plain::Other;
    // Tested before the push: with max 2, the third number ends the walk, and the text behind it
    // is not looked at.
    if (out.size() >= max)
      return Plain::TooMany;
    out.push_back(static_cast<std::uint8_t>(v));
    while (i < n && ws(t[i]))
      ++i;
    if (i < n && t[i] == ',') {
      ++i;
      while (i < n && ws(t[i]))
        ++i;
      // The loop start insists on a digit, so a trailing comma as in "[1,]" gives Other.
      continue;
    }
    return i + 1 == n && t[i] == ']' ? Plain::Bytes : Plain::Other;
  }
}

std::string too_long_text(std::size_t bytes) {
  return "value of " + std::to_string(bytes) + " bytes exceeds the limit of " +
         std::to_string(kMaxArgumentBytes) + " bytes";
}

// The length of `bytes` written as a JSON array of numbers.
std::size_t number_text_length(const std::vector<std::uint8_t>& bytes) {
  // Example: {0, 10, 255} gives 1 + 3, plus 1 + 2 + 3 digits, which is 10, the length of
  // "[0,10,255]".
  std::size_t n = bytes.empty() ? 2 : 1 + bytes.size(); // the brackets and the commas
  for (const std::uint8_t b : bytes)
    n += b >= 100 ? 3 : b >= 10 ? 2 : 1;
  return n;
}

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

} // namespace

Args Args::from_json(std::string text) {
  Args a;
  a.text_ = std::move(text);
  // Blank text counts as scanned: it has no members and no fault, so a required key is reported as
  // missing rather than as a JSON error.
  a.scanned_ = blank(a.text_);
  return a;
}

// Keeps only the fact that the payload was raw bytes; every lookup by key then fails in member,
// even for an optional key.
Args Args::from_bytes() {
  Args a;
  a.raw_ = true;
  return a;
}

Args Args::from_value(records::Value object) {
  Args a;
  if (!object.is_object()) {
    a.fault_ = "invalid type: " + records::unexpected_phrase(object) + ", expected a map";
    return a;
  }
  for (const auto& [key, value] : object.as_object())
    a.members_.push_back(Member{key, 0, 0, std::nullopt, {}});
  // Object offers no moving iteration; take the members over one by one.
  std::size_t i = 0;
  // The keys are untouched between the two walks, so index i meets the value that belongs to its
  // key.
  for (const auto& [key, value] : object.as_object())
    a.members_[i++].parsed = std::move(const_cast<records::Value&>(value));
  return a;
}

// The scan must run first: a later one would replace these bytes with a text member of the same
// key, or drop them on a fault.
void Args::set_bytes(std::string key, std::vector<std::uint8_t> bytes) {
  if (!scanned_)
    scan();
  auto same =
      std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.key == key; });
  if (same == members_.end())
    same = members_.insert(members_.end(), Member{std::move(key), 0, 0, std::nullopt, {}});
  // A parsed value takes precedence over bytes in both readers, so an old one has to go.
  same->parsed.reset();
  same->bytes = std::move(bytes);
}

void Args::scan() {
  // Set before any work, so that a failed scan is not repeated.
  scanned_ = true;
  records::TextReader r(text_);
  const int c = r.peek();
  if (c != '{') {
    // Naming the wrong type means parsing the whole text, so the size is limited first.
    if (text_.size() > kMaxArgumentBytes) {
      fault_ = too_long_text(text_.size());
      return;
    }
    // Not an object: name what is there the way the value reader would.
    auto v = records::parse_value(text_);
    fault_ = v ? "invalid type: " + records::unexpected_phrase(*v) + ", expected a map"
               : v.error().text();
    return;
  }
  bool ok = r.enter() && r.members([&](std::string_view key) {
    std::string k(key);
    if (!r.colon())
      return false;
    r.peek();
    const std::size_t begin = r.offset();
    // An array of plain unsigned numbers (a file's bytes) is stepped over in one tight loop; it is
    // checked in full when the command reads it.
    std::size_t plain = 0;
    if (begin < text_.size() && text_[begin] == '[') {
      std::size_t i = begin + 1;
      while (i < text_.size() &&
             ((text_[i] >= '0' && text_[i] <= '9') || text_[i] == ',' || text_[i] == ' ' ||
              text_[i] == '\n' || text_[i] == '\r' || text_[i] == '\t'))
        ++i;
      // "[1, 2]" gives plain = 6; "[1.5]" and "[[1]]" stop at another character, leave it 0 and go
      // to skip_value.
      if (i < text_.size() && text_[i] == ']')
        plain = i + 1 - begin;
    }
    // The reader has to pass the same characters, so that end lands just behind the ']'.
    if (plain > 0) {
      for (std::size_t n = 0; n < plain; ++n)
        r.bump();
    } else if (!r.skip_value()) {
      return false;
    }
    const std::size_t end = r.offset();
    auto same =
        std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.key == k; });
    // For a repeated key the last value wins, in the place of the first.
    if (same != members_.end())
      *same = Member{std::move(k), begin, end, std::nullopt, {}};
    else
      members_.push_back(Member{std::move(k), begin, end, std::nullopt, {}});
    return true;
  });
  ok = ok && r.end_object();
  if (ok)
    r.leave();
  ok = ok && r.finish();
  if (!ok) {
    fault_ = r.error().text();
    // One error spoils the whole text: member answers with the fault even for keys that came
    // before it.
    members_.clear();
  }
}

// Finds a member, or gives a null pointer when an optional key is absent. The result points into
// members_, so set_bytes, which may grow that vector, must not run while it is in use.
std::expected<Args::Member*, std::string> Args::member(std::string_view command,
                                                       std::string_view key, bool required) {
  if (raw_) {
    return std::unexpected(
        records::invalid_args(key, command,
                              "command " + std::string(command) + " expected a value for key " +
                                  std::string(key) + " but the IPC call used a bytes payload"));
  }
  if (!scanned_)
    scan();
  if (fault_)
    return std::unexpected(records::invalid_args(key, command, *fault_));
  for (auto& m : members_) {
    if (m.key == key)
      return &m;
  }
  if (!required)
    return nullptr;
  return std::unexpected(records::invalid_args(key, command,
                                               "command " + std::string(command) +
                                                   " missing required key " + std::string(key)));
}

// A null pointer means that an optional key is absent; a JSON null comes back as a pointer to a
// null value. The parsed value stays in the member, so later calls return the same one.
std::expected<const records::Value*, std::string> Args::value(std::string_view command,
                                                              std::string_view key, bool required) {
  GL_TRY_RETURN(m, member(command, key, required));
  if (*m == nullptr)
    return nullptr;
  Member& mem = **m;
  if (!mem.parsed && mem.bytes) {
    // Read as the array of numbers the bytes stand for, held to the same limit as its text.
    if (const std::size_t length = number_text_length(*mem.bytes); length > kMaxArgumentBytes)
      return std::unexpected(records::invalid_args(key, command, too_long_text(length)));
    records::Array numbers;
    numbers.reserve(mem.bytes->size());
    for (const std::uint8_t b : *mem.bytes)
      numbers.push_back(records::Value::number(std::uint64_t{b}));
    mem.parsed = records::Value(std::move(numbers));
  } else if (!mem.parsed) {
    // Only the requested member is measured, so a large byte array beside it does not keep a small
    // argument from being read.
    if (mem.end - mem.begin > kMaxArgumentBytes)
      return std::unexpected(
          records::invalid_args(key, command, too_long_text(mem.end - mem.begin)));
    // The slice was checked by the scan; parsing it again cannot fail short of memory.
    auto v = records::parse_value(std::string_view(text_).substr(mem.begin, mem.end - mem.begin));
    if (!v)
      return std::unexpected(records::invalid_args(key, command, v.error().message));
    mem.parsed = std::move(*v);
  }
  return &*mem.parsed;
}

// max_bytes counts elements, not characters of text, and kMaxArgumentBytes is not applied to a
// plain array, so a file's bytes may be longer as text than value would accept.
std::expected<std::vector<std::uint8_t>, std::string>
Args::byte_array(std::string_view command, std::string_view key, std::uint64_t max_bytes) {
  GL_TRY_RETURN(m, member(command, key, true));
  Member& mem = **m;
  if (mem.bytes && !mem.parsed) {
    if (mem.bytes->size() > max_bytes)
      return std::unexpected(records::invalid_args(key, command,
                                                   "file exceeds the maximum file size of " +
                                                       std::to_string(max_bytes) + " bytes"));
    // The bytes are handed over without a copy, so the key can be read this way once; a second
    // read finds an empty array.
    std::vector<std::uint8_t> out = std::move(*mem.bytes);
    mem.bytes->clear();
    return out;
  }
  if (!mem.parsed) {
    std::vector<std::uint8_t> out;
    switch (plain_byte_array(std::string_view(text_).substr(mem.begin, mem.end - mem.begin), out,
                             max_bytes)) {
    case Plain::Bytes:
      return out;
    case Plain::TooMany:
      return std::unexpected(records::invalid_args(key, command,
                                                   "file exceeds the maximum file size of " +
                                                       std::to_string(max_bytes) + " bytes"));
    // For example "[1,300]" or a string: no bytes are returned from here, and the general reader
    // below takes over.
    case Plain::Other:
      break;
    }
  } else if (mem.parsed->is_array() && mem.parsed->as_array().size() > max_bytes) {
    return std::unexpected(records::invalid_args(key, command,
                                                 "file exceeds the maximum file size of " +
                                                     std::to_string(max_bytes) + " bytes"));
  }
  // Anything but a clean array of bytes: the value reader names the fault.
  return required<std::vector<std::uint8_t>>(command, key);
}

} // namespace gridlune::commands
