#pragma once
// An IRM segment reader for tests only, written from the format's description rather than from
// the writer, so that the two check each other: magic "IRME", u16 version 1, u32 header_len,
// u32 ver, u32 tick_rate, u32 var_count, u32 session_info_len, 144-byte variable records, the
// session info, then records of u64 seq, u64 wall_ms, u32 tick, u32 length and the payload.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace gridlune::testkit {

struct CheckedVar {
  std::uint32_t type = 0, offset = 0, count = 0;
  std::uint8_t count_as_time = 0;
  std::string name, desc, unit; // the raw fields, trailing zeros removed
};

struct CheckedRecord {
  std::uint64_t seq = 0, wall_ms = 0;
  std::uint32_t tick = 0;
  std::vector<std::uint8_t> payload;
};

struct CheckedSegment {
  std::string problem; // empty when the bytes follow the format to their end
  std::uint32_t header_len = 0, ver = 0, tick_rate = 0;
  std::vector<CheckedVar> vars;
  std::vector<std::uint8_t> session_info;
  std::vector<CheckedRecord> records;
  bool truncated = false; // the bytes end inside a record
};

inline std::uint64_t le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}

inline std::string field(const std::uint8_t* p, std::size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  while (!s.empty() && s.back() == '\0')
    s.pop_back();
  return s;
}

inline CheckedSegment check_segment(const std::vector<std::uint8_t>& b) {
  CheckedSegment s;
  if (b.size() < 26 || std::memcmp(b.data(), "IRME", 4) != 0 || le(&b[4], 2) != 1) {
    s.problem = "bad fixed header";
    return s;
  }
  s.header_len = static_cast<std::uint32_t>(le(&b[6], 4));
  s.ver = static_cast<std::uint32_t>(le(&b[10], 4));
  s.tick_rate = static_cast<std::uint32_t>(le(&b[14], 4));
  const std::uint64_t vars = le(&b[18], 4);
  const std::uint64_t info = le(&b[22], 4);
  if (s.header_len != 26 + 144 * vars + info || b.size() < s.header_len) {
    s.problem = "header length";
    return s;
  }
  for (std::uint64_t i = 0; i < vars; ++i) {
    const std::uint8_t* r = &b[26 + 144 * i];
    if (r[13] != 0 || r[14] != 0 || r[15] != 0) {
      s.problem = "padding";
      return s;
    }
    s.vars.push_back({static_cast<std::uint32_t>(le(r, 4)),
                      static_cast<std::uint32_t>(le(r + 4, 4)),
                      static_cast<std::uint32_t>(le(r + 8, 4)), r[12], field(r + 16, 32),
                      field(r + 48, 64), field(r + 112, 32)});
  }
  s.session_info.assign(b.begin() + static_cast<std::ptrdiff_t>(26 + 144 * vars),
                        b.begin() + s.header_len);
  std::size_t at = s.header_len;
  while (at < b.size()) {
    if (b.size() - at < 24) {
      s.truncated = true;
      break;
    }
    CheckedRecord r{
        le(&b[at], 8), le(&b[at + 8], 8), static_cast<std::uint32_t>(le(&b[at + 16], 4)), {}};
    const std::uint64_t len = le(&b[at + 20], 4);
    if (b.size() - at - 24 < len) {
      s.truncated = true;
      break;
    }
    r.payload.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 24),
                     b.begin() + static_cast<std::ptrdiff_t>(at + 24 + len));
    s.records.push_back(std::move(r));
    at += 24 + len;
  }
  return s;
}

inline std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace gridlune::testkit
