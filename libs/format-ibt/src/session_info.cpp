/*
 * Parses the session text of an ibt file into an IbtSessionInfo with two independent scans over
 * the same lines. The first feeds a SessionLineReader, a state machine that remembers the current
 * section and open record and stores the keys it knows. The second finds the car setup and
 * flattens its indented tree into named entries. Raw bytes are range-checked and converted from
 * Latin-1 to UTF-8 before either scan runs. Parsing is lenient: unknown lines are skipped, and a
 * malformed integer becomes 0 instead of an error.
 */
#include "format_ibt/session_info.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "format_ibt/ibt_file.hpp"
#include "gridlune/support/text.hpp"
#include "session_info_internal.hpp"

namespace gridlune::format_ibt {

namespace {

// The code point at s[i] (a malformed byte counts as one U+FFFD); advances i past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto seq = support::decode_utf8(s, i);
  // Stepping one byte over a malformed sequence guarantees progress; the loops that call this
  // function would otherwise never end.
  if (seq.length == 0) {
    ++i;
    return 0xFFFD;
  }
  i += seq.length;
  return seq.code_point;
}

// Unicode Alphabetic for the Latin-1 range (all the session text can hold); above it, anything
// outside the punctuation, symbol and space blocks counts as a letter.
bool is_alphabetic(char32_t c) {
  if (c < 0x80)
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (c <= 0xFF) {
    // The exceptions are the two ordinal indicators and the micro sign, which are letters below
    // 0xC0, and the multiplication and division signs, which sit among the accented letters but
    // are not.
    return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
  }
  if (c == 0xFFFD || support::is_white_space(c))
    return false;
  return !(c >= 0x2000 && c <= 0x2BFF) && !(c >= 0x3000 && c <= 0x303F);
}

std::size_t leading_space_bytes(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Decodes on a copy of the index, so the first code point that is not a space stays uncounted.
    // The result is in bytes, not columns or characters.
    std::size_t j = i;
    if (!support::is_white_space(next_code_point(s, j)))
      break;
    i = j;
  }
  return i;
}

std::string_view trim_start(std::string_view s) {
  return s.substr(leading_space_bytes(s));
}

std::string_view trim_end(std::string_view s) {
  // Walk forward remembering where the trailing run of spaces starts.
  std::size_t i = 0, keep = 0;
  while (i < s.size()) {
    // The call has already moved i past the code point, so keep ends up just behind the last one
    // that is not a space, and stays 0 for blank text.
    const bool space = support::is_white_space(next_code_point(s, i));
    if (!space)
      keep = i;
  }
  return s.substr(0, keep);
}

std::string_view trim(std::string_view s) {
  return trim_end(trim_start(s));
}

std::string_view strip_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c)
    s.remove_prefix(1);
  while (!s.empty() && s.back() == c)
    s.remove_suffix(1);
  return s;
}

// Reads a whole decimal integer with an optional sign. Empty text, a stray character or an
// overflow gives 0, so "12.5" and "7 C" both yield 0; callers cannot tell these from a real zero.
template <class Int> Int parse_int(std::string_view t) {
  if (t.empty())
    return 0;
  bool negative = false;
  if (t.front() == '+' || t.front() == '-') {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty())
    return 0;
  for (char c : t) {
    if (c < '0' || c > '9')
      return 0;
  }
  // Accumulate negatively so that the minimum value is reachable.
  Int v = 0;
  for (char c : t) {
    const Int d = static_cast<Int>(c - '0');
    if (__builtin_mul_overflow(v, Int{10}, &v) || __builtin_sub_overflow(v, d, &v))
      return 0;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so negating it would overflow. For 32 bits,
    // "-2147483648" is accepted while "2147483648" stops here and gives 0.
    if (v == std::numeric_limits<Int>::min())
      return 0;
    v = static_cast<Int>(-v);
  }
  return v;
}

bool starts_with(std::string_view s, std::string_view p) {
  return s.starts_with(p);
}

std::string text_value(std::string_view line) {
  const auto v = line_value(line);
  return v ? std::string(*v) : std::string();
}

double number_value(std::string_view line) {
  const auto v = line_value(line);
  // Searching for the first number lets a unit follow the value: "25.55 C" reads as 25.55. A line
  // without a colon gives 0.
  return first_number(v ? *v : std::string_view());
}

// Sets `out` when `line` starts with `key`; returns whether it did.
template <class T, class Read>
bool take(std::string_view line, std::string_view key, T& out, Read read) {
  // A matching key counts as taken even when its value is malformed; `out` is then overwritten
  // with whatever the reader returns for that, such as 0 or empty text.
  if (!starts_with(line, key))
    return false;
  out = read(line);
  return true;
}

void read_weekend_line(std::string_view l, IbtSessionInfo& s) {
  struct TextKey {
    std::string_view key;
    std::string IbtSessionInfo::*field;
  };
  // Each table pairs a key with the member it fills. The keys include their colon, so none is a
  // prefix of another and the order of the tables does not affect the result. Keep the colon when
  // adding a key. A key that occurs again overwrites the earlier value.
  static constexpr TextKey texts[] = {
      {"TrackName:", &IbtSessionInfo::TrackName},
      {"TrackDisplayName:", &IbtSessionInfo::TrackDisplayName},
      {"TrackLength:", &IbtSessionInfo::TrackLength},
      {"TrackType:", &IbtSessionInfo::TrackType},
      {"TrackConfigName:", &IbtSessionInfo::TrackConfigName},
      {"TrackCity:", &IbtSessionInfo::TrackCity},
      {"TrackCountry:", &IbtSessionInfo::TrackCountry},
      {"EventType:", &IbtSessionInfo::EventType},
      {"Category:", &IbtSessionInfo::Category},
      {"BuildVersion:", &IbtSessionInfo::BuildVersion},
  };
  struct NumberKey {
    std::string_view key;
    double IbtSessionInfo::*field;
  };
  static constexpr NumberKey numbers[] = {
      {"TrackSurfaceTemp:", &IbtSessionInfo::TrackSurfaceTemp},
      {"TrackAirTemp:", &IbtSessionInfo::TrackAirTemp},
      {"TrackRelativeHumidity:", &IbtSessionInfo::TrackRelativeHumidity},
      {"TrackAirPressure:", &IbtSessionInfo::TrackAirPressure},
  };
  struct I32Key {
    std::string_view key;
    std::int32_t IbtSessionInfo::*field;
  };
  static constexpr I32Key ints[] = {
      {"TrackID:", &IbtSessionInfo::TrackID},   {"TrackNumTurns:", &IbtSessionInfo::TrackNumTurns},
      {"SeriesID:", &IbtSessionInfo::SeriesID}, {"SeasonID:", &IbtSessionInfo::SeasonID},
      {"LeagueID:", &IbtSessionInfo::LeagueID}, {"RaceWeek:", &IbtSessionInfo::RaceWeek},
  };
  for (const auto& k : texts) {
    if (take(l, k.key, s.*k.field, text_value))
      return;
  }
  for (const auto& k : numbers) {
    if (take(l, k.key, s.*k.field, number_value))
      return;
  }
  for (const auto& k : ints) {
    if (take(l, k.key, s.*k.field, line_value_i32))
      return;
  }
  // Read with 64 bits, because the 32-bit reader would return 0 for an id above 2147483647.
  if (take(l, "SessionID:", s.SessionID, line_value_i64))
    return;
  take(l, "SubSessionID:", s.SubSessionID, line_value_i64);
}

void read_driver_record_line(std::string_view l, IbtDriver& d) {
  struct TextKey {
    std::string_view key;
    std::string IbtDriver::*field;
  };
  // The colon matters here too: without it, "CarID" would also match keys that merely begin with
  // those letters.
  static constexpr TextKey texts[] = {
      {"UserName:", &IbtDriver::UserName},
      {"AbbrevName:", &IbtDriver::AbbrevName},
      {"CarNumber:", &IbtDriver::CarNumber},
      {"CarPath:", &IbtDriver::CarPath},
      {"TeamName:", &IbtDriver::TeamName},
      {"CarScreenName:", &IbtDriver::CarScreenName},
      {"CarClassShortName:", &IbtDriver::CarClassShortName},
  };
  struct I32Key {
    std::string_view key;
    std::int32_t IbtDriver::*field;
  };
  static constexpr I32Key ints[] = {
      {"UserID:", &IbtDriver::UserID},
      {"TeamID:", &IbtDriver::TeamID},
      {"CarID:", &IbtDriver::CarID},
      {"CarClassID:", &IbtDriver::CarClassID},
  };
  for (const auto& k : texts) {
    if (take(l, k.key, d.*k.field, text_value))
      return;
  }
  for (const auto& k : ints) {
    if (take(l, k.key, d.*k.field, line_value_i32))
      return;
  }
}

// Calls fn(piece) for every piece of `text` split at '\n' (a final empty piece included).
template <class Fn> void for_each_line(std::string_view text, Fn fn) {
  std::size_t pos = 0;
  for (;;) {
    // "a\nb\n" yields "a", "b" and an empty piece. Both scans ignore blank lines, so the extra
    // piece has no effect.
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      fn(text.substr(pos));
      return;
    }
    fn(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

std::string_view strip_trailing_cr(std::string_view s) {
  while (!s.empty() && s.back() == '\r')
    s.remove_suffix(1);
  return s;
}

void first_pass(std::string_view text, IbtSessionInfo& s) {
  // One reader serves the whole text, because a line's meaning depends on the section and record
  // opened by earlier lines.
  detail::SessionLineReader reader(s, detail::SessionLineReader::Rules::kSessionInfo);
  for_each_line(text, [&](std::string_view raw) { reader.line(raw); });
}

// v with exactly two digits after the decimal point ("inf", "-inf" for infinities).
std::string fixed2(double v) {
  if (std::isinf(v))
    return v < 0 ? "-inf" : "inf";
  // Fixed notation of the largest double takes 309 integer digits plus sign, point and two
  // decimals, so the buffer holds any finite value.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return std::string(buf, r.ptr);
}

// Splits a setup value into number and unit: at the first space when what follows holds a
// letter and the value holds no ','.
void split_setup_value(std::string_view value, SetupEntry& e) {
  const std::size_t sp = value.find(' ');
  bool split = false;
  // "27.5 psi" becomes value "27.5" and unit "psi". A list such as "85, 86, 87 C" stays whole
  // because of the comma, and "1 2" stays whole because no letter follows the space.
  if (sp != std::string_view::npos && sp > 0 && sp + 1 < value.size() &&
      value.find(',') == std::string_view::npos) {
    const std::string_view rest = value.substr(sp + 1);
    for (std::size_t i = 0; i < rest.size();) {
      if (is_alphabetic(next_code_point(rest, i))) {
        split = true;
        break;
      }
    }
  }
  if (split) {
    e.value = std::string(value.substr(0, sp));
    e.unit = std::string(value.substr(sp + 1));
  } else {
    e.value = std::string(value);
  }
  // Only a value that is a number in full and at least 1000 in magnitude is rewritten: "1500"
  // becomes "1500.00", while "250" keeps its text. NaN fails the comparison and is left alone.
  if (const auto v = detail::parse_f64(e.value); v && std::fabs(*v) >= 1000.0) {
    e.value = fixed2(*v);
  }
}

// Keeps the headings above the current line in `path` and joins them into each entry's name. With
// lines indented by 1, 2 and 3 spaces, "Chassis:", "LeftFront:" and "ColdPressure: 165 kPa" give
// the name CarSetup_Chassis_LeftFront_ColdPressure, value 165 and unit kPa.
void setup_pass(std::string_view text, IbtSessionInfo& s) {
  bool found = false, done = false;
  std::vector<std::string> path;
  std::optional<std::size_t> base;
  for_each_line(text, [&](std::string_view raw) {
    if (done)
      return;
    if (!found) {
      // The heading may itself be indented. Everything before it is ignored, and the entries start
      // afresh.
      if (starts_with(trim_start(raw), "CarSetup:")) {
        found = true;
        s.setup_entries.clear();
      }
      return;
    }
    const std::string_view line = strip_trailing_cr(raw);
    // Must come before the indent test: an empty line has indent 0 and would otherwise end the
    // setup.
    if (trim(line).empty())
      return;
    const std::size_t indent = leading_space_bytes(line);
    if (indent == 0) {
      done = true;
      return;
    }
    // The first line under the heading fixes the indent of the top level; depth is measured from
    // it.
    if (!base)
      base = indent;
    const std::string_view body = line.substr(indent);
    std::string_view key = trim(body);
    std::string_view value;
    // Only the first colon separates, so a value may contain more of them. A line with no colon is
    // all key and is handled as a heading.
    if (const std::size_t colon = body.find(':'); colon != std::string_view::npos) {
      key = trim(body.substr(0, colon));
      value = trim(body.substr(colon + 1));
    }
    // Signed, because a later line may be indented less than the first; its depth is negative and
    // clears the path. Each byte of extra indent counts as one level.
    const std::int64_t depth = static_cast<std::int64_t>(indent) - static_cast<std::int64_t>(*base);
    const std::size_t keep = depth > 0 ? static_cast<std::size_t>(depth) : 0;
    if (path.size() > keep)
      path.resize(keep);
    // A key without a value is a heading: it joins the path for the deeper lines below and
    // produces no entry itself.
    if (value.empty()) {
      path.emplace_back(key);
      return;
    }
    SetupEntry e;
    e.name = "CarSetup_";
    for (const auto& p : path) {
      e.name += p;
      e.name += '_';
    }
    e.name += key;
    split_setup_value(value, e);
    s.setup_entries.push_back(std::move(e));
  });
}

} // namespace

namespace detail {

std::string_view trim_session_space(std::string_view text) {
  return trim(text);
}

// Lines must arrive in text order. Indentation is trimmed away here, so nesting is known only from
// the state: section_ says which keys apply, and the in_ flags say whether a list record or the
// split block is open.
void SessionLineReader::line(std::string_view raw) {
  const std::string_view l = trim(strip_trailing_cr(raw));
  if (l.empty())
    return;
  const bool file_meta = rules_ == Rules::kFileMeta;
  if (starts_with(l, "DriverInfo:") || starts_with(l, "WeekendInfo:") ||
      starts_with(l, "SessionInfo:")) {
    // The three headings start with different letters, so the first one is enough to tell them
    // apart.
    section_ = l[0] == 'D' ? Section::Driver : l[0] == 'W' ? Section::Weekend : Section::Session;
    in_driver_ = in_split_ = false;
    // Under the file-metadata rules a session name always goes to the last session listed.
    if (!file_meta)
      in_session_ = false;
    return;
  }
  // Under these rules both headings switch reading off until one of the three section headings
  // above appears.
  if (file_meta && (starts_with(l, "SplitTimeInfo:") || starts_with(l, "CarSetup:"))) {
    section_ = Section::Ignored;
    return;
  }
  if (starts_with(l, "SplitTimeInfo:")) {
    in_split_ = true;
    return;
  }
  IbtSessionInfo& s = info_;
  if (in_split_) {
    if (starts_with(l, "Sectors:") || starts_with(l, "SectorNum:"))
      return;
    if (starts_with(l, "SectorStartPct:")) {
      // Stored as a percentage: "0.25" becomes 25.0. A value that does not parse is left out, not
      // stored as 0, so a position in the list need not equal the sector number.
      if (const auto v = line_value(l)) {
        if (const auto pct = parse_f64(*v))
          s.sector_starts.push_back(*pct * 100.0);
      }
      return;
    }
  }
  switch (section_) {
  case Section::None:
  case Section::Ignored:
    return;
  case Section::Weekend:
    read_weekend_line(l, s);
    return;
  case Section::Session:
    if (take(l, "CurrentSessionNum:", s.CurrentSessionNum, line_value_i32)) {
      // Set whenever the key is seen, so a 0 read from the text can be told apart from a field
      // that was never filled.
      current_session_read_ = true;
      return;
    }
    if (take(l, "WindSpeed:", s.WindSpeed, number_value) ||
        take(l, "WindDirection:", s.WindDirection, text_value)) {
      return;
    }
    // A list item opens a new record, and later lines go to the last one. The dash does not
    // disturb the number, since the value starts after the colon.
    if (starts_with(l, "- SessionNum:")) {
      s.sessions.emplace_back().SessionNum = line_value_i32(l);
      in_session_ = true;
      return;
    }
    if (in_session_ && !s.sessions.empty()) {
      if (take(l, "SessionType:", s.sessions.back().SessionType, text_value))
        return;
      take(l, "SessionName:", s.sessions.back().SessionName, text_value);
    }
    return;
  case Section::Driver:
    // Under the file-metadata rules the player's car index counts wherever it stands.
    if ((file_meta || !in_driver_) && take(l, "DriverCarIdx:", s.DriverCarIdx, line_value_i32)) {
      driver_car_idx_read_ = true;
      return;
    }
    if (starts_with(l, "- CarIdx:")) {
      s.drivers.emplace_back().CarIdx = line_value_i32(l);
      in_driver_ = true;
      return;
    }
    // Has to follow the "- CarIdx:" test, which it would also match. Any other list item closes
    // the driver record, so its lines are not written into the last driver.
    if (starts_with(l, "-") || starts_with(l, "Drivers:")) {
      in_driver_ = false;
      return;
    }
    if (in_driver_) {
      read_driver_record_line(l, s.drivers.back());
      return;
    }
    // Reached only outside a driver record, since an open record consumes every line that gets
    // this far.
    if (take(l, "DriverUserID:", s.DriverUserID, line_value_i32))
      return;
    take(l, "PaceCarIdx:", s.PaceCarIdx, line_value_i32);
    return;
  }
}

} // namespace detail

namespace detail {

// Accepts text only if all of it is a number, unlike first_number: "12 C" gives nullopt. Values
// beyond the range of a double are still accepted, as infinity or zero.
std::optional<double> parse_f64(std::string_view t) {
  if (t.empty())
    return std::nullopt;
  bool negative = false;
  std::string_view body = t;
  // The sign is handled here because from_chars takes no leading '+'. A second sign is refused
  // below, as from_chars would otherwise accept the '-' in "+-5".
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body.front() == '+' || body.front() == '-')
    return std::nullopt;
  // from_chars would also take "nan(...)" and hexadecimal-free forms only; keep the accepted
  // set to digits, '.', exponent, inf/infinity/nan.
  auto lower_eq = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size())
      return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char c = a[i];
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
      if (c != b[i])
        return false;
    }
    return true;
  };
  if (lower_eq(body, "inf") || lower_eq(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (lower_eq(body, "nan"))
    return std::numeric_limits<double>::quiet_NaN();
  // Digits with at most one '.', at least one digit, then an optional exponent.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9')
    ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9')
      ++i, ++digits;
  }
  // "5." and ".5" pass with one digit each; a lone "." does not.
  if (digits == 0)
    return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-'))
      ++i;
    const std::size_t exp_start = i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9')
      ++i;
    if (i == exp_start)
      return std::nullopt;
  }
  if (i != body.size())
    return std::nullopt;
  double v = 0;
  const auto r =
      std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (r.ptr != body.data() + body.size())
    return std::nullopt;
  // from_chars leaves v unchanged in this case and does not say which limit was passed, so the
  // direction is worked out from the text.
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the conversion gives infinity or zero. A mantissa
    // with a non-zero digit and a large exponent (or many integer digits) overflows.
    const std::size_t e = body.find_first_of("eE");
    const std::string_view mant = body.substr(0, e);
    long long exp10 = 0;
    if (e != std::string_view::npos) {
      std::string_view ex = body.substr(e + 1);
      const bool eneg = !ex.empty() && ex.front() == '-';
      if (!ex.empty() && (ex.front() == '+' || ex.front() == '-'))
        ex.remove_prefix(1);
      for (char c : ex) {
        // Stops adding digits once the exponent has six, which avoids integer overflow and is
        // already far outside the range of a double.
        if (exp10 < 100000)
          exp10 = exp10 * 10 + (c - '0');
      }
      if (eneg)
        exp10 = -exp10;
    }
    // Position of the first significant digit relative to the decimal point.
    const std::size_t dot = mant.find('.');
    const std::size_t int_len = dot == std::string_view::npos ? mant.size() : dot;
    long long magnitude = 0;
    const std::size_t first = mant.find_first_of("123456789");
    if (first != std::string_view::npos) {
      // The value lies below 10 to the power magnitude + exp10. "1e400" gives 1 + 400, so
      // infinity; "0.001e-400" gives -2 - 400, so zero.
      magnitude = first < int_len ? static_cast<long long>(int_len - first)
                                  : -static_cast<long long>(first - int_len - 1);
    }
    const bool huge = first != std::string_view::npos && magnitude + exp10 > 0;
    v = huge ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

IbtSessionInfo parse_session_block(std::span<const std::uint8_t> block) {
  // The converted text lives only until this function returns. The parsers copy what they keep
  // into std::string, so no view into it escapes.
  const std::string text = support::latin1_to_utf8(
      std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
  return parse_session_info_text(text);
}

} // namespace detail

// Returns a view into `line`, valid only as long as its text. No colon gives nullopt, whereas
// "Key:" gives an empty view.
std::optional<std::string_view> line_value(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  std::string_view v = trim(line.substr(colon + 1));
  // Double quotes go first, then single ones, any number at either end and not necessarily in
  // pairs. "'a'" inside double quotes is reduced to a, but double quotes inside single ones
  // remain.
  v = strip_char(v, '"');
  v = strip_char(v, '\'');
  return v;
}

std::int32_t line_value_i32(std::string_view line) {
  const auto v = line_value(line);
  return v ? parse_int<std::int32_t>(*v) : 0;
}

std::int64_t line_value_i64(std::string_view line) {
  const auto v = line_value(line);
  return v ? parse_int<std::int64_t>(*v) : 0;
}

double first_number(std::string_view text) {
  auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '-' counts only directly before a digit: "a - 12" gives 12, "x -3.5 m" gives -3.5.
    // Exponents are not read, so "1e3" gives 1.
    if (!(text[i] == '-' && digit(i + 1)) && !digit(i))
      continue;
    const std::size_t start = i;
    std::size_t j = text[start] == '-' ? start + 1 : start;
    while (digit(j))
      ++j;
    if (j < text.size() && text[j] == '.' && digit(j + 1)) {
      ++j;
      while (digit(j))
        ++j;
    }
    const auto v = detail::parse_f64(text.substr(start, j - start));
    return v ? *v : 0.0;
  }
  return 0.0;
}

IbtSessionInfo parse_session_info_text(std::string_view text) {
  IbtSessionInfo s;
  // The scans fill different fields, the second only setup_entries, so neither depends on the
  // other's result.
  first_pass(text, s);
  setup_pass(text, s);
  return s;
}

void parse_session_info(IbtFile& file, std::span<const std::uint8_t> bytes) {
  const std::int64_t off = file.sessionInfoOffset;
  const std::int64_t len = file.sessionInfoLen;
  // Checked before the casts below, where a negative offset or length would turn into a huge
  // unsigned one. When the block does not fit, file.session keeps its previous contents.
  if (!detail::session_block_inside(off, len, static_cast<std::int64_t>(bytes.size())))
    return;
  file.session = detail::parse_session_block(
      bytes.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(len)));
}

} // namespace gridlune::format_ibt
