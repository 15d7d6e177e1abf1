/*
 * Checks the batch protocol between page and program: reading JSON and binary requests, and
 * writing answer frames. The request tests pair accepted bodies with tables of refused ones. The
 * frame tests take a frame apart with read_frame, an independent reader of the layout, and compare
 * its JSON text and number arrays with what went in. The last test compares whole frames, so that
 * records which pack themselves stay identical to packing their text.
 */
#include "gridlune/app/batch.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "gridlune/records/chart.hpp"
#include "gridlune/records/lap_split.hpp"

namespace gridlune::app {
namespace {

// Reads four bytes as little-endian, starting from the highest: 01 02 00 00 gives 513. The cast to
// unsigned char keeps a byte such as 0xFF from being sign-extended over the others.
std::uint32_t u32_at(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// The same byte order over eight bytes, whose bits are then taken as a double unchanged, so NaN
// and negative zero survive.
double f64_at(std::string_view s, std::size_t at) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i)
    bits = (bits << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return std::bit_cast<double>(bits);
}

// A frame taken apart as the page reads it.
struct Frame {
  std::uint32_t index = 0;
  bool error = false;
  std::string json;
  struct Array {
    std::uint8_t kind;
    // Bytes are widened to double too, so both kinds can be checked in the same way.
    std::vector<double> values;
  };
  std::vector<Array> arrays;
};

// Layout as read here: length of the rest at 0, call index at 4, error flag at 8, JSON length at
// 12, array count at 16, then 8 bytes per array (kind, and length at +4), the JSON text and the
// array data. A frame holding just "null" has 24 bytes and starts with 20.
Frame read_frame(std::string_view s) {
  Frame f;
  // Not fatal, because gtest's ASSERT macros cannot be used in a function that returns a value.
  EXPECT_EQ(u32_at(s, 0), s.size() - 4);
  f.index = u32_at(s, 4);
  f.error = s[8] != 0;
  const std::uint32_t json_len = u32_at(s, 12);
  const std::uint32_t count = u32_at(s, 16);
  std::size_t at = 20;
  std::vector<std::pair<std::uint8_t, std::uint32_t>> table;
  for (std::uint32_t i = 0; i < count; ++i, at += 8)
    table.emplace_back(static_cast<std::uint8_t>(s[at]), u32_at(s, at + 4));
  f.json = std::string(s.substr(at, json_len));
  at += json_len;
  for (const auto& [kind, n] : table) {
    Frame::Array a{kind, {}};
    for (std::uint32_t i = 0; i < n; ++i) {
      // The table's length counts elements, not bytes: each takes one byte in a packed byte array
      // and eight otherwise.
      if (kind == kPackedBytes) {
        a.values.push_back(static_cast<unsigned char>(s[at++]));
      } else {
        a.values.push_back(f64_at(s, at));
        at += 8;
      }
    }
    f.arrays.push_back(std::move(a));
  }
  // The arrays must end exactly where the frame does, with no padding between or after them.
  EXPECT_EQ(at, s.size());
  return f;
}

// Builds a JSON array from n item texts: n = 3 with std::to_string gives [0,1,2].
std::string joined(int n, const std::function<std::string(int)>& item) {
  std::string out = "[";
  for (int i = 0; i < n; ++i)
    out += (i ? "," : "") + item(i);
  return out + "]";
}

TEST(BatchRequest, ReadsCallsAndRefusesAnythingElse) {
  const auto calls = read_batch_request(
      R"({"calls":[{"cmd":"a","args":{"x":[1, 2]}},{"packed":true,"cmd":"b","args":null},)"
      R"({"cmd":"c"}]})");
  ASSERT_TRUE(calls);
  ASSERT_EQ(calls->size(), 3u);
  EXPECT_EQ((*calls)[0].cmd, "a");
  // The arguments are passed on as written, down to the space after the comma.
  EXPECT_EQ((*calls)[0].args, R"({"x":[1, 2]})");
  EXPECT_FALSE((*calls)[0].packed);
  // Null arguments and absent ones both become an empty object.
  EXPECT_EQ((*calls)[1].args, "{}");
  EXPECT_TRUE((*calls)[1].packed);
  EXPECT_EQ((*calls)[2].args, "{}");

  // As many calls as allowed, each an object of its own.
  std::string most = R"({"calls":[)";
  for (std::size_t i = 0; i < kMaxBatchCalls; ++i)
    most += std::string(i ? "," : "") + R"({"cmd":"a","args":{"f":{"laps":[{"n":1}]}}})";
  most += "]}";
  // Exactly the allowed number of calls is accepted; the nested braces and brackets also test that
  // each call's end is found correctly.
  const auto all = read_batch_request(most);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), kMaxBatchCalls);
  EXPECT_EQ(all->back().args, R"({"f":{"laps":[{"n":1}]}})");

  std::string too_many = R"({"calls":[)";
  // The <= makes one call more than allowed.
  for (std::size_t i = 0; i <= kMaxBatchCalls; ++i)
    too_many += std::string(i ? "," : "") + R"({"cmd":"a"})";
  too_many += "]}";
  // Each body breaks one rule, and its name is printed if the reader accepts it.
  const struct {
    const char* name;
    std::string body;
  } refused[] = {
      {"not json", "calls"},
      {"no calls", "{}"},
      {"empty list", R"({"calls":[]})"},
      {"calls not a list", R"({"calls":{"cmd":"a"}})"},
      {"call without cmd", R"({"calls":[{"args":{}}]})"},
      {"args a list", R"({"calls":[{"cmd":"a","args":[1]}]})"},
      {"packed not a flag", R"({"calls":[{"cmd":"a","packed":1}]})"},
      {"unknown member", R"({"calls":[{"cmd":"a","window":"main"}]})"},
      {"second cmd", R"({"calls":[{"cmd":"a","cmd":"b"}]})"},
      {"member beside calls", R"({"calls":[{"cmd":"a"}],"more":1})"},
      {"trailing text", R"({"calls":[{"cmd":"a"}]} x)"},
      {"cut", R"({"calls":[{"cmd":"a"})"},
      {"too many calls", too_many},
  };
  for (const auto& c : refused)
    EXPECT_FALSE(read_batch_request(c.body)) << c.name;
}

// A binary request body: the JSON text with its placeholders, then the buffers.
std::string binary_body(std::string_view json, const std::vector<std::string>& buffers) {
  // Little-endian, matching u32_at: 513 becomes 01 02 00 00.
  const auto u32 = [](std::size_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i)
      out += static_cast<char>((v >> (8 * i)) & 0xFFu);
    return out;
  };
  // Every part carries its own length in front: the text {} with the buffer x gives 02 00 00 00 7B
  // 7D 01 00 00 00 78.
  std::string out = u32(json.size()) + std::string(json);
  for (const auto& b : buffers)
    out += u32(b.size()) + b;
  return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// The buffers reach their calls as bytes under their members' keys; the argument text keeps the
// placeholders and never holds the buffers written out as numbers.
TEST(BatchRequest, BinaryBodyHandsEachBufferToItsCallAsBytes) {
  // Built from a character list, since a literal would end at the leading zero byte. The values 9,
  // 10, 99 and 100 lie where the decimal form grows by a digit.
  const std::string bytes{'\0', '\x09', '\x0a', '\x63', '\x64', '\xff'};
  // The first call names buffer 1 and the second buffers 0 and 2, so the index must choose the
  // buffer, not the order of the calls. The escaped quote and the brace inside "key" must not be
  // taken for structure.
  const auto calls = read_binary_batch_request(binary_body(
      R"({"calls":[{"cmd":"analyze_bytes","args":{"bytes":{"\u0000":1},"key":"a\"{"}},)"
      R"({"cmd":"b","args":{"one":{"\u0000":0},"two":{"\u0000":2},"n":[1]},"packed":true},)"
      R"({"cmd":"c"}]})",
      {"\x07", bytes, ""}));
  ASSERT_TRUE(calls);
  ASSERT_EQ(calls->size(), 3u);
  const BatchCall& first = (*calls)[0];
  EXPECT_EQ(first.cmd, "analyze_bytes");
  EXPECT_EQ(first.args, R"({"bytes":{"\u0000":1},"key":"a\"{"})");
  ASSERT_EQ(first.buffers.size(), 1u);
  EXPECT_EQ(first.buffers[0].key, "bytes");
  EXPECT_EQ(first.buffers[0].bytes, bytes_of(bytes));
  const BatchCall& second = (*calls)[1];
  EXPECT_TRUE(second.packed);
  ASSERT_EQ(second.buffers.size(), 2u);
  EXPECT_EQ(second.buffers[0].key, "one");
  EXPECT_EQ(second.buffers[0].bytes, bytes_of("\x07"));
  EXPECT_EQ(second.buffers[1].key, "two");
  // An empty buffer is still delivered under its key, not dropped.
  EXPECT_TRUE(second.buffers[1].bytes.empty());
  EXPECT_TRUE((*calls)[2].buffers.empty());
  EXPECT_EQ((*calls)[2].args, "{}");

  // Without buffers the JSON text is the request.
  const auto plain = read_binary_batch_request(binary_body(R"({"calls":[{"cmd":"a"}]})", {}));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 1u);
}

// A truncated or hostile body is refused as a whole, before any buffer is copied beyond the body.
TEST(BatchRequest, BinaryBodyRefusesMalformedAndHostileBodies) {
  const std::string json = R"({"calls":[{"cmd":"a","args":{"b":{"\u0000":0}}}]})";
  // Needed on its own to write lengths that do not match the data after them, which binary_body
  // never does.
  const auto u32 = [](std::size_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i)
      out += static_cast<char>((v >> (8 * i)) & 0xFFu);
    return out;
  };
  // One call naming n empty buffers.
  const auto naming = [](std::size_t n) {
    // For n = 2 the arguments are b0 with placeholder 0 and b1 with placeholder 1, so every buffer
    // is named exactly once and only the count can be at fault.
    std::string text = R"({"calls":[{"cmd":"a","args":{)";
    for (std::size_t i = 0; i < n; ++i)
      text +=
          (i ? ",\"b" : "\"b") + std::to_string(i) + R"(":{"\u0000":)" + std::to_string(i) + "}";
    return binary_body(text + "}}]}", std::vector<std::string>(n));
  };
  // The limit itself must pass, which shows that the refusal of one more below comes from the
  // count.
  const auto most = read_binary_batch_request(naming(kMaxBatchBuffers));
  ASSERT_TRUE(most);
  EXPECT_EQ(most->front().buffers.size(), kMaxBatchBuffers);
  const std::string many = naming(kMaxBatchBuffers + 1);
  // The cut bodies end inside a part: the buffer case keeps the 4 length bytes and 2 of the 3
  // bytes of "xyz". A length of 0xFFFFFFFF would wrap if added to an offset in 32 bits, and index
  // 4294967296 would become 0, a buffer that exists, if narrowed to 32 bits.
  const struct {
    const char* name;
    std::string body;
  } refused[] = {
      {"empty", ""},
      {"short length", "\x01\x00"},
      {"text length past the end", u32(0xFFFFFFFFu) + json},
      {"text beyond the body", binary_body(json, {"x"}).substr(0, json.size())},
      {"buffer length past the end", u32(json.size()) + json + u32(0xFFFFFFFFu) + "x"},
      {"buffer beyond the body", binary_body(json, {"xyz"}).substr(0, 4 + json.size() + 6)},
      {"bytes left over", binary_body(json, {"x"}) + "\x01"},
      {"more buffers than allowed", many},
      {"placeholder without its buffer", binary_body(json, {})},
      {"buffer named by no call", binary_body(json, {"x", "y"})},
      {"placeholder not closed",
       binary_body(R"({"calls":[{"cmd":"a","args":{"b":{"\u0000":0,"c":1}}}]})", {"x"})},
      {"placeholder index not a number",
       binary_body(R"({"calls":[{"cmd":"a","args":{"b":{"\u0000":"0"}}}]})", {"x"})},
      {"placeholder index past the buffers",
       binary_body(R"({"calls":[{"cmd":"a","args":{"b":{"\u0000":4294967296}}}]})", {"x"})},
      {"placeholder inside a member",
       binary_body(R"({"calls":[{"cmd":"a","args":{"b":[{"\u0000":0}]}}]})", {"x"})},
      {"placeholder outside the arguments",
       binary_body(R"({"calls":[{"cmd":"a","args":{}}],"x":{"\u0000":0}})", {"x"})},
      {"buffer named twice",
       binary_body(R"({"calls":[{"cmd":"a","args":{"b":{"\u0000":0},"c":{"\u0000":0}}}]})",
                   {std::string(1000, '\xff')})},
      {"buffer's member given twice",
       binary_body(R"({"calls":[{"cmd":"a","args":{"b":{"\u0000":0},"b":{"\u0000":1}}}]})",
                   {"x", "y"})},
      {"buffer's member given again as text",
       binary_body(R"({"calls":[{"cmd":"a","args":{"b":[1],"b":{"\u0000":0}}}]})", {"x"})},
      {"not a batch", binary_body(R"({"cmd":"a","args":{"b":{"\u0000":0}}})", {"x"})},
  };
  for (const auto& c : refused)
    EXPECT_FALSE(read_binary_batch_request(c.body)) << c.name;
}

TEST(BatchFrame, CarriesTheResultOrTheErrorUnchangedWhenNotPacked) {
  // A hundred numbers, long enough to tempt the packer, so the unpacked frame shows that the false
  // flag is obeyed.
  const std::string big = joined(100, [](int i) { return std::to_string(i) + ".5"; });
  const struct {
    const char* name;
    InvokeResult result;
    bool error;
    std::string json;
  } cases[] = {
      {"result", std::string(R"({"a":)" + big + "}"), false, R"({"a":)" + big + "}"},
      {"no result", std::string(), false, "null"},
      {"error", std::unexpected(std::string("Lap 3 not found \"x\"")), true,
       R"("Lap 3 not found \"x\"")"},
  };
  for (const auto& c : cases) {
    const Frame f = read_frame(batch_frame(7, c.result, false));
    EXPECT_EQ(f.index, 7u) << c.name;
    EXPECT_EQ(f.error, c.error) << c.name;
    EXPECT_EQ(f.json, c.json) << c.name;
    EXPECT_TRUE(f.arrays.empty()) << c.name;
  }
}

TEST(BatchFrame, PacksLongNumericArraysAndLeavesTheRest) {
  // Values wrap at 256 and so stay within a byte: i = 7 gives 259 % 256 = 3.
  const std::string bytes = joined(40, [](int i) { return std::to_string((i * 37) % 256); });
  // A null and an exponent form stand among plain fractions, to see both through the packing.
  const std::string floats = joined(40, [](int i) {
    return i == 3   ? std::string("null")
           : i == 4 ? std::string("-0.1e-3")
                    : std::to_string(i) + ".25";
  });
  // A single text among the numbers, or numbers wrapped in arrays of their own, must keep an array
  // from being packed.
  const std::string mixed = joined(40, [](int i) { return i == 5 ? "\"x\"" : std::to_string(i); });
  const std::string nested = joined(40, [](int i) { return "[" + std::to_string(i) + "]"; });
  // The name is a string that contains an escaped quote and a whole number array; it must come out
  // untouched, since only real arrays may be replaced.
  const std::string text = R"({"name":"a [1,2,3] \" [)" + bytes + R"(","short":[1,2,3],"b":)" +
                           bytes + R"(,"y":)" + floats + R"(,"m":)" + mixed + R"(,"n":)" + nested +
                           R"(,"neg":)" + joined(40, [](int i) { return std::to_string(-i); }) +
                           "}";
  const Frame f = read_frame(batch_frame(0, text, true));
  EXPECT_FALSE(f.error);
  // Placeholders are numbered in the order the packed arrays appear: b is 0, y is 1 and neg is 2.
  // The three-number array stays as text.
  EXPECT_EQ(f.json, R"({"name":"a [1,2,3] \" [)" + bytes +
                        R"(","short":[1,2,3],"b":{"\u0000":0},)" + R"("y":{"\u0000":1},"m":)" +
                        mixed + R"(,"n":)" + nested + R"(,"neg":{"\u0000":2}})");
  ASSERT_EQ(f.arrays.size(), 3u);
  EXPECT_EQ(f.arrays[0].kind, kPackedBytes);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(f.arrays[0].values[static_cast<std::size_t>(i)], (i * 37) % 256);
  EXPECT_EQ(f.arrays[1].kind, kPackedFloat64);
  // The null at position 3 arrives as NaN, which equals nothing, itself included, so it needs
  // isnan.
  EXPECT_TRUE(std::isnan(f.arrays[1].values[3]));
  // Exact equality is meant: the packed value must be the same double the compiler makes of this
  // literal.
  EXPECT_EQ(f.arrays[1].values[4], -0.1e-3);
  EXPECT_EQ(f.arrays[1].values[39], 39.25);
  EXPECT_EQ(f.arrays[2].kind, kPackedFloat64); // negative numbers are no bytes
  EXPECT_EQ(f.arrays[2].values[39], -39);

  // The marker's own text in an answer: left whole.
  const std::string marked = R"({"k":"\u0000","b":)" + bytes + "}";
  const Frame whole = read_frame(batch_frame(1, marked, true));
  EXPECT_EQ(whole.json, marked);
  EXPECT_TRUE(whole.arrays.empty());
}

// A record that writes its packed answer itself gives the very frame that packing its JSON text
// gives, whatever its numbers and texts hold.
TEST(BatchFrame, RecordsPackedByThemselvesGiveTheFramesOfTheirText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // n values f(0), f(1), ...
  const auto ramp = [](std::size_t n, const std::function<double(double)>& f) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
      v[i] = f(static_cast<double>(i));
    return v;
  };
  struct Case {
    const char* name;
    records::ChartSeries series;
  };
  // Each case gives four texts and four arrays. The second case sets lengths 31 and 32 side by
  // side; the third spoils a run of byte values with 256 at the end or 0.5 near the start.
  // Negative zero has no byte form that keeps its sign. The explicit length 5 keeps the zero
  // character inside its text, and the last case, once escaped for JSON, still contains the
  // marker's six characters.
  const std::vector<Case> cases = {
      {"long arrays of every kind",
       {"mem:ab", "Lap 2", "Speed", "Speed", ramp(40, [](double i) { return i / 60.0; }),
        ramp(40, [&](double i) { return i == 3   ? nan
                                        : i == 4 ? -inf
                                                 : 1e-7 * i - 2; }),
        ramp(40, [](double i) { return std::fmod(i, 7.0); }),
        ramp(40, [](double i) { return i == 0 ? -0.0 : 255.0 - i; })}},
      {"short arrays stay text",
       {"f",
        "l",
        "c",
        "t",
        {1.5, nan, -0.0},
        {},
        ramp(31, [](double i) { return i * 1.0; }),
        ramp(32, [](double i) { return i * 8.0; })}},
      {"bytes but for one value",
       {"",
        "",
        "Gear",
        "Gear",
        ramp(32, [](double i) { return i == 31 ? 256.0 : 1.0 * i; }),
        ramp(33, [](double i) { return i == 2 ? 0.5 : 1.0; }),
        {},
        {}}},
      {"texts that need escapes",
       {"C:\\laps\\a.ibt",
        "quote \" and \u00e9",
        "tab\t",
        std::string("nul\0x", 5),
        ramp(50, [](double i) { return 1.0 * i; }),
        {},
        {},
        {}}},
      {"a text that spells the placeholder",
       {"\\u0000", "", "", "", ramp(50, [](double i) { return 1.0 * i; }), {}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = c.series.to_json();
    const auto packed = c.series.to_packed_answer();
    // Both are optional-like results, so this must hold before they are dereferenced below.
    ASSERT_TRUE(text && packed);
    // Whole frames are compared as bytes, so NaN values count as equal when their bits are. The
    // check does not say which form an array takes, only that both paths choose alike.
    EXPECT_EQ(batch_frame(7, *packed, true), batch_frame(7, *text, true));
  }

  // Covers an empty list, short ones, the neighbours 31 and 32, and a long one.
  for (const std::size_t n :
       {std::size_t{0}, std::size_t{5}, std::size_t{31}, std::size_t{32}, std::size_t{3000}}) {
    SCOPED_TRACE(n);
    records::SplitLapResult split;
    // The cast wraps at 256: i = 9 gives 279, stored as 23.
    for (std::size_t i = 0; i < n; ++i)
      split.bytes.push_back(static_cast<std::uint8_t>(i * 31));
    split.md5 = "0123456789abcdef0123456789abcdef";
    const auto text = split.to_json();
    const auto packed = split.to_packed_answer();
    ASSERT_TRUE(text && packed);
    EXPECT_EQ(batch_frame(3, *packed, true), batch_frame(3, *text, true));
  }
}

} // namespace
} // namespace gridlune::app
