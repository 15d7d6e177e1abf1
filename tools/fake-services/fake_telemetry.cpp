/*
 * Answers the telemetry library's requests from records computed by fixed formulas, so a test can
 * count on the same ids, file names and dates in every run. seeded() builds those records at
 * construction and again on reset(), and add_created() keeps posted records beside them. answer()
 * picks a list from the path, filters, sorts and pages it, and writes the result into the common
 * JSON envelope. Records and switches share one mutex, which answer() holds while it writes a
 * page. A request it does not recognise yields nothing, which leaves the reply to the caller.
 */
#include "fake_telemetry.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>

#include "gridlune/records/value.hpp"
#include "gridlune/records/writer.hpp"
#include "gridlune/support/percent_decoding.hpp"

namespace gridlune::fake_services {

namespace {

using records::Value;
using records::Writer;

// The id is what requests filter on, while records refer to a track by its position in kTracks.
struct Track {
  std::uint64_t id;
  const char* name;
  const char* config;
  const char* slug;
};
// Order and length matter: seeded() picks a track with i % kTracks.size(), so inserting or moving
// an entry changes the track and file name of seeded records. Two entries share a name and differ
// in id and configuration, and one has an empty configuration, which is sent as an empty string
// and not as null.
constexpr std::array<Track, 6> kTracks{{
    {163, "Circuit de Spa-Francorchamps", "Grand Prix Pits", "spa"},
    {39, "Autodromo Nazionale Monza", "Grand Prix", "monza gp"},
    {93, "Autodromo Nazionale Monza", "Combined", "monza combined"},
    {403, "Red Bull Ring", "Grand Prix", "redbullring"},
    {341, "Mount Panorama Circuit", "", "bathurst"},
    {212, "Nurburgring Nordschleife", "Industriefahrten", "nordschleife"},
}};

struct Car {
  std::uint64_t id;
  const char* name;
  const char* slug;
};
// seeded() walks this table with (i * 3 + 1) % 5, which visits all five cars before repeating
// because 3 and 5 share no factor: positions 1, 4, 2, 0, 3. With a length divisible by 3 some cars
// would no longer be used.
constexpr std::array<Car, 5> kCars{{
    {132, "GT3 Coupe", "gt3coupe"},
    {156, "GT4 Roadster", "gt4roadster"},
    {1, "Formula Vee", "formulavee"},
    {67, "Touring Sedan", "touringsedan"},
    {143, "Prototype LMP2", "lmp2"},
}};

// 2024-01-01T00:00:00Z
constexpr std::int64_t kFirstSplit = 1704067200;

// Builds the body shared by successes and refusals. On failure the message is written twice, as
// message and as errorMsg; on success errorMsg is empty. An empty `data` function leaves the data
// key out altogether. The function is called before this returns, so callers may capture their
// locals by reference.
std::string envelope(bool success, int code, std::string_view message,
                     const std::function<void(Writer&)>& data) {
  Writer w;
  w.begin_object();
  w.key("success");
  w.boolean(success);
  w.key("code");
  w.number(static_cast<std::int64_t>(code));
  w.key("message");
  w.string(message);
  w.key("errorMsg");
  w.string(success ? "" : message);
  if (data) {
    w.key("data");
    data(w);
  }
  w.end_object();
  return w.take();
}

// The reply carries 200 even for a refusal; a client has to look at success and code in the body
// to notice it.
CatalogReply refused(int code, std::string_view message) {
  return {200, envelope(false, code, message, nullptr)};
}

// A query value as forms send it.
std::string form_decoded(std::string_view raw) {
  return *support::percent_decode(raw, support::PercentDecoding::Form);
}

using Query = std::vector<std::pair<std::string, std::string>>;

// The first pair with this key wins and later duplicates are ignored. Keys are compared as
// received, only the value is decoded. A key that is present with no value gives an empty string,
// which is different from an absent key: read_filter() refuses the first and ignores the second.
std::optional<std::string> param(const Query& query, std::string_view key) {
  for (const auto& [k, v] : query) {
    if (k == key)
      return form_decoded(v);
  }
  return std::nullopt;
}

// The whole text must be a decimal number that fits 64 bits. Empty text, a sign, spaces, trailing
// characters such as in "12a", and overflow all give nothing.
std::optional<std::uint64_t> whole(std::string_view text) {
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character it cannot use and still reports success, so the end
  // position has to be checked as well.
  if (ec != std::errc{} || end != text.data() + text.size())
    return std::nullopt;
  return n;
}

// Fixed-width digits at `at`, or nothing.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size())
    return std::nullopt;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9')
      return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// YYYY-MM-DDTHH:MM:SS followed by Z or +HH:MM / -HH:MM, as seconds since the epoch.
std::optional<std::int64_t> parse_offset_time(std::string_view s) {
  // Twenty characters are the 19 of date and time plus at least one for the zone. The size test
  // comes first so that the fixed positions can be indexed.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  const auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  const auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
  if (!y || !mo || !d || !h || !mi || !se || *h > 23 || *mi > 59 || *se > 59)
    return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(*y),
                                        std::chrono::month(static_cast<unsigned>(*mo)),
                                        std::chrono::day(static_cast<unsigned>(*d))};
  // Rejects days the calendar lacks, such as 2023-02-29, which pass the digit checks.
  if (!ymd.ok())
    return std::nullopt;
  std::int64_t offset = 0;
  const std::string_view zone = s.substr(19);
  if (zone != "Z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':')
      return std::nullopt;
    const auto oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
    if (!oh || !om)
      return std::nullopt;
    // The offset is how far local time is ahead of UTC, so it is subtracted below:
    // 2024-01-01T08:00:00+08:00 has offset 28800 and gives 1704067200, the same as
    // 2024-01-01T00:00:00Z.
    offset = (*oh * 3600 + *om * 60) * (zone[0] == '-' ? -1 : 1);
  }
  const auto days = std::chrono::sys_days(ymd).time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86400 + *h * 3600 + *mi * 60 + *se - offset;
}

// Expects a time at or after the epoch: division and remainder round towards zero, so a negative
// time would not split into a day and a positive rest. Seeded times start at kFirstSplit, well
// above that.
std::string utc_text(std::int64_t t) {
  const std::chrono::sys_days day{std::chrono::days(t / 86400)};
  const std::chrono::year_month_day ymd(day);
  const std::int64_t rest = t % 86400;
  std::array<char, 32> buf{};
  std::snprintf(buf.data(), buf.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return buf.data();
}

// Joins two numbers into 32 lower-case hex digits, the shape of an MD5 digest without hashing
// anything. Zero padding keeps the length fixed: hex32(1001, 2) is
// 00000000000003e90000000000000002.
std::string hex32(std::uint64_t a, std::uint64_t b) {
  std::array<char, 40> buf{};
  std::snprintf(buf.data(), buf.size(), "%016llx%016llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  return buf.data();
}

} // namespace

// One seeded record. `track` and `car` are positions in kTracks and kCars, not ids, and must stay
// below those tables' sizes because write_record() and the filter index with them directly. Most
// of what a reply shows of a record is derived from these fields when it is written.
struct TelemetryCatalog::Record {
  std::uint64_t id = 0;
  // A record belongs to exactly one list, and answer() compares this text for equality with the
  // one it builds from path and query.
  std::string list; // "own", "favorite", "favoriteLaps", "team:<id>", "driver:<id>"
  std::string source_file;
  std::size_t track = 0;
  std::size_t car = 0;
  std::uint64_t season_year = 0;
  std::uint64_t season_quarter = 0;
  std::int64_t split_at = 0;
  std::string driver;
  std::string user_id;
  std::uint64_t parts = 0;
  // 0: every part uploaded; 1: the second part not uploaded; 2: no upload state sent.
  int upload = 0;
};

namespace {

using Record = TelemetryCatalog::Record;

// Everything about a record follows from its index `i`, its id and its list. For i = 0 and id 1001
// the file is "gt4roadster_spa 2024-01-01 1001.ibt", with three parts, all uploaded.
std::vector<Record> seeded() {
  std::vector<Record> out;
  const auto add = [&out](std::string list, std::uint64_t id, std::size_t i, std::string driver,
                          std::string user) {
    Record r;
    r.id = id;
    r.list = std::move(list);
    r.track = i % kTracks.size();
    r.car = (i * 3 + 1) % kCars.size();
    r.season_year = 2023 + i % 3;
    r.season_quarter = 1 + i % 4;
    // Each step adds 9 days, 1 hour, 1 minute and 11 seconds, so i = 1 falls on
    // 2024-01-10T01:01:11Z. Indexes differ within a list, so no two of its records share a time
    // and the newest-first order has no ties.
    r.split_at = kFirstSplit + static_cast<std::int64_t>(i) * (9 * 86400 + 3671);
    const std::string day = utc_text(r.split_at).substr(0, 10);
    r.source_file = std::string(kCars[r.car].slug) + "_" + kTracks[r.track].slug + " " + day + " " +
                    std::to_string(id) + ".ibt";
    r.driver = std::move(driver);
    r.user_id = std::move(user);
    r.parts = 3 + i % 3;
    // In the own list this gives records 1003, 1010 and 1017 a missing second part, and 1004,
    // 1009, 1014 and 1019 no upload state. The first test wins where both hold.
    r.upload = i % 7 == 2 ? 1 : (i % 5 == 3 ? 2 : 0);
    out.push_back(std::move(r));
  };
  // 23 records make three pages at the default size of 10, the last one with three entries. The
  // other lists start `i` at another offset, so they do not begin with the same tracks and cars.
  for (std::size_t i = 0; i < 23; ++i)
    add("own", 1001 + i, i, "Driver", "u-1");
  // Texts from the service are shown as text, never as markup.
  out[4].source_file = "<img src=x onerror=alert(1)>.ibt";
  for (std::size_t i = 0; i < 4; ++i)
    add("favorite", 2001 + i, i + 5, "Alex Fast", "d-1");
  for (std::size_t i = 0; i < 2; ++i)
    add("favoriteLaps", 3001 + i, i + 11, "Bea Late-Braker", "d-2");
  for (std::size_t i = 0; i < 5; ++i)
    add("team:7", 4001 + i, i + 2, i % 2 == 0 ? "Driver" : "Chen Apex", i % 2 == 0 ? "u-1" : "d-3");
  for (std::size_t i = 0; i < 12; ++i)
    add("driver:d-1", 5001 + i, i + 7, "Alex Fast", "d-1");
  add("driver:d-2", 5101, 1, "Bea Late-Braker", "d-2");
  return out;
}

// An unset member lets every record through. Set members must all match, and both time bounds are
// inclusive.
struct Filter {
  std::optional<std::uint64_t> track_id, car_id, season_year, season_quarter;
  std::optional<std::int64_t> start, end;

  bool keeps(const Record& r) const {
    return (!track_id || kTracks[r.track].id == *track_id) &&
           (!car_id || kCars[r.car].id == *car_id) &&
           (!season_year || r.season_year == *season_year) &&
           (!season_quarter || r.season_quarter == *season_quarter) &&
           (!start || r.split_at >= *start) && (!end || r.split_at <= *end);
  }
};

// The filter keys of a page request; an unreadable value is an error text.
std::optional<std::string> read_filter(const Query& query, Filter& f) {
  // The slots point into `f`, so the loop fills the filter directly. An absent key leaves its slot
  // empty, which means no restriction; a key that is present but unreadable ends the reading with
  // an error that names it.
  const std::array<std::pair<const char*, std::optional<std::uint64_t>*>, 4> numbers{{
      {"trackId", &f.track_id},
      {"carId", &f.car_id},
      {"seasonYear", &f.season_year},
      {"seasonQuarter", &f.season_quarter},
  }};
  for (const auto& [key, slot] : numbers) {
    if (auto v = param(query, key)) {
      *slot = whole(*v);
      if (!*slot)
        return std::string("参数错误: ") + key;
    }
  }
  const std::array<std::pair<const char*, std::optional<std::int64_t>*>, 2> times{{
      {"splitAtStart", &f.start},
      {"splitAtEnd", &f.end},
  }};
  for (const auto& [key, slot] : times) {
    if (auto v = param(query, key)) {
      *slot = parse_offset_time(*v);
      if (!*slot)
        return std::string("参数错误: ") + key;
    }
  }
  return std::nullopt;
}

// Lets one switch decide for telemetry, team and part ids alike, so a client can be tried against
// ids sent as text and as numbers. Other ids, such as trackId and carId, are numbers in either
// case.
void write_id(Writer& w, std::uint64_t id, bool as_number) {
  if (as_number)
    w.number(id);
  else
    w.string(std::to_string(id));
}

// Frame counts, ids and lap times are computed from the record's id and part count, so the same
// record is written the same way each time.
void write_record(Writer& w, const Record& r, bool ids_as_numbers) {
  const Track& track = kTracks[r.track];
  const Car& car = kCars[r.car];
  w.begin_object();
  w.key("telemetryId");
  write_id(w, r.id, ids_as_numbers);
  w.key("sourceFile");
  w.string(r.source_file);
  w.key("sourceMd5");
  // The second half keeps this digest apart from those of the record's parts, which use the small
  // numbers p + 1 there.
  w.string(hex32(r.id, 0x5eed));
  w.key("splitAt");
  w.string(utc_text(r.split_at));
  w.key("sourceFrameCount");
  // 600 frames come before the first part and each part has 5400, so three parts give 16800 frames
  // and the last one ends at frame 16799. At 60 ticks a second a part lasts 90 seconds.
  w.number(std::uint64_t{r.parts * 5400 + 600});
  w.key("tickRate");
  w.number(std::uint64_t{60});
  w.key("isTeamOpen");
  w.number(std::uint64_t{r.list.starts_with("team:") ? 1u : 0u});
  w.key("isOpen");
  w.number(std::uint64_t{1});
  w.key("isAllUpload");
  // A record sent without upload state still counts as fully uploaded here; only the one with a
  // missing part gets 0.
  w.number(std::uint64_t{r.upload == 1 ? 0u : 1u});
  w.key("fileMeta");
  w.begin_object();
  w.key("telemetryId");
  write_id(w, r.id, ids_as_numbers);
  w.key("trackName");
  w.string(track.name);
  w.key("trackShortName");
  w.string(track.slug);
  w.key("trackConfig");
  w.string(track.config);
  w.key("trackId");
  w.number(track.id);
  w.key("seriesId");
  w.number(std::uint64_t{100 + r.car});
  w.key("seasonId");
  // Counts quarters without a gap across years: 2023 quarter 4 gives 4000 + 23 * 4 + 4 = 4096, and
  // 2024 quarter 1 gives 4097.
  w.number(std::uint64_t{4000 + r.season_year % 100 * 4 + r.season_quarter});
  w.key("seasonYear");
  w.number(r.season_year);
  w.key("seasonQuarter");
  w.number(r.season_quarter);
  w.key("sessionId");
  w.number(std::uint64_t{700000 + r.id});
  w.key("subsessionId");
  w.number(std::uint64_t{900000 + r.id});
  w.key("leagueId");
  w.null();
  w.key("raceWeek");
  w.number(std::uint64_t{r.id % 12});
  w.key("eventType");
  w.string("Race");
  w.key("sessionName");
  w.string("RACE");
  w.key("carScreenName");
  w.string(car.name);
  w.key("carPath");
  w.string(car.slug);
  w.key("carId");
  w.number(car.id);
  w.key("carClassId");
  w.number(std::uint64_t{car.id + 1000});
  w.key("driverName");
  w.string(r.driver);
  w.key("driverUserId");
  w.number(std::uint64_t{123456});
  w.key("carNumber");
  w.string(std::to_string(r.id % 99 + 1));
  w.end_object();
  w.key("userId");
  w.string(r.user_id);
  w.key("userName");
  w.string(r.driver);
  w.key("isFavorite");
  // The prefix covers both "favorite" and "favoriteLaps".
  w.number(std::uint64_t{r.list.starts_with("favorite") ? 1u : 0u});
  w.key("parts");
  w.begin_array();
  for (std::uint64_t p = 0; p < r.parts; ++p) {
    w.begin_object();
    w.key("partId");
    // Leaves room for 99 parts per record before ids of neighbouring records could meet; seeded
    // records have three to five. Record 1001 gets 100101, 100102 and 100103.
    write_id(w, r.id * 100 + p + 1, ids_as_numbers);
    w.key("telemetryId");
    write_id(w, r.id, ids_as_numbers);
    // Laps count from 0 while partIndex, the part id and the url count from 1.
    w.key("sourceLap");
    w.number(p);
    w.key("frameStart");
    w.number(600 + p * 5400);
    w.key("frameEnd");
    w.number(600 + (p + 1) * 5400 - 1);
    w.key("frameCount");
    w.number(std::uint64_t{5400});
    w.key("lapTimeSecs");
    // Spreads lap times from 88.0 to 92.9 seconds in tenths. Record 1001 has 88.7, 90.0 and 91.3.
    w.number(88.0 + static_cast<double>((r.id * 7 + p * 13) % 50) / 10.0);
    w.key("fuelStart");
    w.number(60.0 - static_cast<double>(p) * 2.4);
    w.key("fuelConsumed");
    w.number(2.4);
    w.key("hasFuel");
    w.boolean(true);
    w.key("flags");
    w.begin_array();
    if (p == 0)
      w.string("OUT_LAP");
    w.end_array();
    w.key("md5");
    w.string(hex32(r.id, p + 1));
    w.key("partIndex");
    w.number(p + 1);
    w.key("isBestLap");
    w.number(std::uint64_t{p == 1 ? 1u : 0u});
    w.key("url");
    w.string("lap-" + std::to_string(r.id) + "-" + std::to_string(p + 1) + ".ibt");
    // Leaving the key out, instead of sending 0, lets a client meet a service that says nothing
    // about uploads.
    if (r.upload != 2) {
      w.key("isUpload");
      w.number(std::uint64_t{r.upload == 1 && p == 1 ? 0u : 1u});
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

} // namespace

TelemetryCatalog::TelemetryCatalog() : records_(seeded()) {}
// Defined here because destroying the records needs the full Record type, which is only declared
// outside this point.
TelemetryCatalog::~TelemetryCatalog() = default;

// Brings deleted seeded records back, drops the created ones and turns every switch off, all under
// one lock so that no request sees a half-reset catalogue.
void TelemetryCatalog::reset() {
  std::lock_guard lock(mutex_);
  records_ = seeded();
  created_.clear();
  ids_as_numbers_ = false;
  delete_refusal_.reset();
  page_failure_.reset();
}

void TelemetryCatalog::apply_switches(const Value& switches) {
  std::lock_guard lock(mutex_);
  // A key that is absent leaves its switch as it was, so one request can change a single switch.
  // Any value other than true turns this one off.
  if (const Value* v = switches.find("telemetryIdsAsNumbers"))
    ids_as_numbers_ = v->kind() == Value::Kind::Bool && v->as_bool();
  // Text turns the switch on and becomes the refusal's message; null, false or any other non-text
  // value turns it off.
  const auto text_switch = [&switches](const char* key, std::optional<std::string>& slot) {
    if (const Value* v = switches.find(key)) {
      if (v->is_string())
        slot = v->as_string();
      else
        slot.reset();
    }
  };
  text_switch("telemetryDeleteRefused", delete_refusal_);
  text_switch("telemetryPageFails", page_failure_);
}

// Keeps one record per source file: a record with the same sourceMd5 replaces the earlier one and
// moves to the end, which makes it the newest. Records that have no text under sourceMd5 do not
// replace each other.
void TelemetryCatalog::add_created(const Value& record) {
  const Value* md5 = record.find("sourceMd5");
  const std::string key = md5 != nullptr && md5->is_string() ? md5->as_string() : std::string();
  std::lock_guard lock(mutex_);
  std::erase_if(created_, [&](const auto& v) {
    const Value* m = v->find("sourceMd5");
    return m != nullptr && m->is_string() && m->as_string() == key;
  });
  created_.push_back(std::make_shared<const Value>(record));
}

// The order of the checks decides which refusal a client sees. Tracks and cars need no
// authorization and come first; a missing teamId or userId is reported before a missing
// authorization, and the page failure switch is looked at only once the request is authorized.
std::optional<CatalogReply>
TelemetryCatalog::answer(std::string_view method, std::string_view path, const Query& query,
                         bool authorized, const std::function<bool(std::string_view)>& held) {
  if (method == "GET" && path == "/common/tracks") {
    return CatalogReply{200, envelope(true, 0, "ok", [](Writer& w) {
                          w.begin_array();
                          for (const auto& t : kTracks) {
                            w.begin_object();
                            w.key("trackId");
                            w.number(t.id);
                            w.key("trackName");
                            w.string(t.name);
                            w.key("trackConfig");
                            w.string(t.config);
                            w.end_object();
                          }
                          w.end_array();
                        })};
  }
  if (method == "GET" && path == "/car/detail/all") {
    return CatalogReply{200, envelope(true, 0, "ok", [](Writer& w) {
                          w.begin_array();
                          for (const auto& c : kCars) {
                            w.begin_object();
                            w.key("carId");
                            w.number(c.id);
                            w.key("carName");
                            w.string(c.name);
                            w.end_object();
                          }
                          w.end_array();
                        })};
  }

  // Held until the reply is built, because `matching` below points into records_ and a concurrent
  // deletion or reset would leave those pointers dangling. The track and car tables above are
  // constant and need no lock.
  std::lock_guard lock(mutex_);
  if (method == "GET" && path == "/teamManage/relatedTeams") {
    if (!authorized)
      return refused(401, "未授权");
    const bool as_numbers = ids_as_numbers_;
    return CatalogReply{200, envelope(true, 0, "ok", [as_numbers](Writer& w) {
                          w.begin_array();
                          w.begin_object();
                          w.key("teamId");
                          write_id(w, 7, as_numbers);
                          w.key("team");
                          w.begin_object();
                          w.key("teamName");
                          w.string("Apex Endurance");
                          w.key("shortDesc");
                          w.string("Night stints, wet setups");
                          w.end_object();
                          w.key("isTeamOwner");
                          w.boolean(true);
                          w.end_object();
                          // This team has no seeded records, so its page is empty, and it lacks
                          // shortDesc and isTeamOwner, which exercises a client's handling of
                          // missing keys.
                          w.begin_object();
                          w.key("teamId");
                          write_id(w, 9, as_numbers);
                          w.key("team");
                          w.begin_object();
                          w.key("teamName");
                          w.string("Sunday League Racing Collective of Very Long Team Names");
                          w.end_object();
                          w.end_object();
                          w.end_array();
                        })};
  }

  if (method == "DELETE" && path.starts_with("/telemetry/")) {
    if (!authorized)
      return refused(401, "未授权");
    // Comes before the lookup, so with the switch on even an unknown id gets this refusal and
    // nothing is deleted.
    if (delete_refusal_)
      return refused(40301, *delete_refusal_);
    const auto id = whole(form_decoded(path.substr(std::string_view("/telemetry/").size())));
    // Only seeded records of the own list can be deleted here: 1003 is removed, while 2001, a
    // favourite, is answered like an unknown or unreadable id.
    const auto it = std::ranges::find_if(
        records_, [&](const Record& r) { return id && r.id == *id && r.list == "own"; });
    if (it == records_.end())
      return refused(404, "遥测记录不存在");
    records_.erase(it);
    return CatalogReply{200, envelope(true, 0, "ok", nullptr)};
  }

  if (method != "GET")
    return std::nullopt;
  std::string list;
  bool filtered = true;
  if (path == "/telemetry/ownPage") {
    list = "own";
  } else if (path == "/telemetry/favorite/page") {
    list = "favorite";
  } else if (path == "/telemetry/part/favorite/page") {
    list = "favoriteLaps";
  } else if (path == "/telemetry/teamOpenPage") {
    const auto team = param(query, "teamId");
    if (!team || team->empty())
      return refused(400, "缺少 teamId");
    list = "team:" + *team;
  } else if (path == "/telemetry/openPage") {
    const auto user = param(query, "userId");
    if (!user || user->empty())
      return refused(400, "缺少 userId");
    list = "driver:" + *user;
    // Filter keys are ignored for this list, even unreadable ones that would be refused elsewhere.
    // Paging still applies.
    filtered = false;
  } else {
    return std::nullopt;
  }
  if (!authorized)
    return refused(401, "未授权");
  if (page_failure_)
    return refused(50001, *page_failure_);
  Filter filter;
  if (filtered) {
    if (auto bad = read_filter(query, filter))
      return refused(400, *bad);
  }
  // Absent, unreadable and zero values fall back to the default, and larger ones are cut to 1000.
  // The size is therefore never 0 when it divides the total below, and (page - 1) * size stays
  // under a million.
  const auto page_key = [&query](const char* key, std::uint64_t fallback) {
    const auto v = param(query, key);
    const auto n = v ? whole(*v) : std::nullopt;
    return n && *n > 0 ? std::min<std::uint64_t>(*n, 1000) : fallback;
  };
  const std::uint64_t page = page_key("pageNum", 1);
  const std::uint64_t size = page_key("pageSize", 10);
  std::vector<const Record*> matching;
  for (const auto& r : records_) {
    if (r.list == list && filter.keeps(r))
      matching.push_back(&r);
  }
  // Newest first, as a library lists its files.
  std::ranges::sort(matching,
                    [](const Record* a, const Record* b) { return a->split_at > b->split_at; });
  // The records created at POST /telemetry come first in the own list, the newest first.
  std::vector<std::shared_ptr<const Value>> created;
  // Copied in reverse because created_ has its newest record at the back.
  if (list == "own")
    created.assign(created_.rbegin(), created_.rend());
  // Works on a copy, so the stored record stays as it was posted and isUpload is worked out anew
  // for each request: a part turns to 1 once the hub holds its digest. Parts that are not objects
  // pass through unchanged.
  const auto write_created = [&](Writer& w, const Value& record) {
    Value copy = record;
    if (const Value* parts = record.find("parts"); parts != nullptr && parts->is_array()) {
      records::Array marked = parts->as_array();
      for (Value& part : marked) {
        if (!part.is_object())
          continue;
        const Value* md5 = part.find("md5");
        // `held` runs while mutex_ is locked, so it must not call back into this catalogue, and
        // any lock it takes is taken after this one. Without the callback or a text digest the
        // part counts as not uploaded.
        const bool on_hub = held && md5 != nullptr && md5->is_string() && held(md5->as_string());
        part.as_object().set("isUpload", Value::number(std::uint64_t{on_hub ? 1u : 0u}));
      }
      copy.as_object().set("parts", Value(std::move(marked)));
    }
    w.value(copy);
  };
  const std::uint64_t total = created.size() + matching.size();
  const bool as_numbers = ids_as_numbers_;
  return CatalogReply{200, envelope(true, 0, "ok", [&](Writer& w) {
                        w.begin_object();
                        w.key("list");
                        w.begin_array();
                        // Treats both lists as one sequence, created records first. With 2 created
                        // and 23 seeded records, page 3 of size 10 covers i = 20 to 24, and i = 20
                        // is matching[18]. A page past the end gives an empty list with the same
                        // totals.
                        for (std::uint64_t i = (page - 1) * size; i < total && i < page * size;
                             ++i) {
                          if (i < created.size())
                            write_created(w, *created[i]);
                          else
                            write_record(w, *matching[i - created.size()], as_numbers);
                        }
                        w.end_array();
                        w.key("pages");
                        // Rounds up: 25 records at 10 a page give (25 + 9) / 10 = 3 pages, and an
                        // empty list gives 0.
                        w.number((total + size - 1) / size);
                        w.key("total");
                        w.number(total);
                        w.end_object();
                      })};
}

} // namespace gridlune::fake_services
