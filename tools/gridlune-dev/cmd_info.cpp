// info FILE: the header, variables and session summary of an IBT file, as one JSON object.
// The streaming reader's view of the same file is included under "stream".
#include <cstdio>
#include <string>

#include "command.hpp"
#include "format_ibt/ibt_file.hpp"
#include "format_ibt/stream_reader.hpp"
#include "gridlune/platform/file.hpp"
#include "ibt_json.hpp"

namespace gridlune::dev {
namespace {

// Reads the recording by two separate routes and joins both into one JSON text. run_info parses
// the file and writes its top-level fields, embedding the object that session_summary builds from
// the parsed session and the one that stream_summary gets by opening the same path again. A failed
// parse ends the command, while a failed streaming read becomes an object holding "error", so the
// rest is still printed. Nothing goes to standard output until the whole text is built.
std::string stream_summary(const std::string& path) {
  auto file = platform::ReadFile::open(path);
  if (!file)
    return "{\"error\":" + json_string(file.error()) + "}";
  auto h = format_ibt::read_ibt_header_streaming(*file);
  if (!h)
    return "{\"error\":" + json_string(h.error()) + "}";
  return "{\"dataStart\":" + json_number(h->dataStart) +
         ",\"frameCount\":" + json_number(h->frameCount) +
         ",\"varHeadersEnd\":" + json_number(h->varHeadersEnd) +
         ",\"scalarChannels\":" + json_number(h->channels.size()) + "}";
}

// Returns a complete object, braces included, so the caller can place it straight after a key. The
// first key has no comma and each later one brings its own, so a new field added at the front must
// move that comma.
std::string session_summary(const format_ibt::IbtSessionInfo& s) {
  std::string o = "{";
  o += "\"trackName\":" + json_string(s.TrackName);
  o += ",\"trackDisplayName\":" + json_string(s.TrackDisplayName);
  o += ",\"trackId\":" + json_number(s.TrackID);
  o += ",\"trackLength\":" + json_string(s.TrackLength);
  o += ",\"trackConfigName\":" + json_string(s.TrackConfigName);
  o += ",\"trackSurfaceTemp\":" + json_number(s.TrackSurfaceTemp);
  o += ",\"trackAirTemp\":" + json_number(s.TrackAirTemp);
  o += ",\"windSpeed\":" + json_number(s.WindSpeed);
  o += ",\"windDirection\":" + json_string(s.WindDirection);
  o += ",\"eventType\":" + json_string(s.EventType);
  o += ",\"subSessionId\":" + json_number(s.SubSessionID);
  o += ",\"currentSessionNum\":" + json_number(s.CurrentSessionNum);
  o += ",\"sessions\":[";
  for (std::size_t i = 0; i < s.sessions.size(); ++i) {
    const auto& x = s.sessions[i];
    // The comma goes before each element but the first: three sessions give two commas, and an
    // empty list gives [].
    o += i ? "," : "";
    o += "{\"num\":" + json_number(x.SessionNum) + ",\"type\":" + json_string(x.SessionType) +
         ",\"name\":" + json_string(x.SessionName) + "}";
  }
  // This piece also closes the sessions array, so it must stay directly after the loop.
  o += "],\"driverCarIdx\":" + json_number(s.DriverCarIdx);
  o += ",\"driverCount\":" + json_number(s.drivers.size());
  o += ",\"drivers\":[";
  for (std::size_t i = 0; i < s.drivers.size(); ++i) {
    const auto& d = s.drivers[i];
    o += i ? "," : "";
    o += "{\"carIdx\":" + json_number(d.CarIdx) + ",\"userName\":" + json_string(d.UserName) +
         ",\"carPath\":" + json_string(d.CarPath) + "}";
  }
  o += "],\"sectorStarts\":[";
  for (std::size_t i = 0; i < s.sector_starts.size(); ++i) {
    o += i ? "," : "";
    o += json_number(s.sector_starts[i]);
  }
  // Only the number of setup entries is reported, not their contents.
  o += "],\"setupEntryCount\":" + json_number(s.setup_entries.size());
  o += "}";
  return o;
}

int run_info(const std::vector<std::string>& args) {
  if (args.size() != 1)
    return usage_error("info FILE");
  auto f = format_ibt::parse_ibt_file(args[0]);
  if (!f)
    return file_error(args[0], f.error());
  std::string o = "{";
  o += "\"ver\":" + json_number(f->ver);
  o += ",\"tickRate\":" + json_number(f->tickRate);
  // varCount is the length of the parsed list and numVars is the parser's own field; with both
  // printed, a difference between them shows.
  o += ",\"varCount\":" + json_number(f->vars.size());
  o += ",\"numVars\":" + json_number(f->numVars);
  o += ",\"bufLen\":" + json_number(f->bufLen);
  o += ",\"numBuf\":" + json_number(f->numBuf);
  o += ",\"frameCount\":" + json_number(f->frame_count);
  o += ",\"dataStart\":" + json_number(f->data_start);
  o += ",\"sessionInfoOffset\":" + json_number(f->sessionInfoOffset);
  o += ",\"sessionInfoLength\":" + json_number(f->sessionInfoLen);
  o += ",\"sessionRecordCount\":" + json_number(f->sessionRecordCount);
  o += ",\"sessionLapCount\":" + json_number(f->sessionLapCount);
  o += ",\"sessionStartDate\":" + json_number(f->sessionStartDate);
  o += ",\"sessionStartTime\":" + json_number(f->sessionStartTime);
  o += ",\"sessionEndTime\":" + json_number(f->sessionEndTime);
  o += ",\"session\":" + session_summary(f->session);
  // Takes the path, not the parsed file, so its dataStart and frameCount come from a second read
  // and can be compared with the ones above.
  o += ",\"stream\":" + stream_summary(args[0]);
  o += ",\"vars\":[";
  for (std::size_t i = 0; i < f->vars.size(); ++i) {
    const auto& v = f->vars[i];
    o += i ? "," : "";
    // The type is written as its number, not as a type name.
    o += "{\"name\":" + json_string(v.name) + ",\"type\":" + json_number(v.type) +
         ",\"count\":" + json_number(v.count) + ",\"offset\":" + json_number(v.offset) +
         ",\"unit\":" + json_string(v.unit) + ",\"desc\":" + json_string(v.desc) + "}";
  }
  o += "]}";
  std::printf("%s\n", o.c_str());
  return 0;
}

const Registrar reg("info", "info FILE", run_info);

} // namespace
} // namespace gridlune::dev
