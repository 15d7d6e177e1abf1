// json [--indent] RECORD FILE: reads FILE with the text reader of RECORD and prints the record
// written back (compact, or indented with --indent), or the reader's error with its position.
// json-float NUMBER: the written float form of NUMBER ("nan" and "inf" give null).
#include <charconv>
#include <cstdio>
#include <string>

#include "command.hpp"
#include "gridlune/core/records/registry.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/records/float_form.hpp"

namespace gridlune::dev {
namespace {

constexpr const char* kUsage = "json [--indent] RECORD FILE";

int run_json(const std::vector<std::string>& args) {
  bool indent = false;
  std::vector<std::string> rest;
  for (const auto& a : args) {
    if (a == "--indent")
      indent = true;
    else
      rest.push_back(a);
  }
  if (rest.size() != 2) {
    std::fprintf(stderr, "records:");
    for (const auto& e : records::record_table())
      std::fprintf(stderr, " %.*s", static_cast<int>(e.name.size()), e.name.data());
    std::fprintf(stderr, "\n");
    return usage_error(kUsage);
  }
  const records::RecordEntry* rec = records::find_record(rest[0]);
  if (rec == nullptr) {
    std::fprintf(stderr, "unknown record: %s\n", rest[0].c_str());
    return 2;
  }
  if (indent && !rec->indented) {
    std::fprintf(stderr, "record %s has no indented layout\n", rest[0].c_str());
    return 2;
  }
  auto bytes = platform::read_whole_file(rest[1]);
  if (!bytes)
    return file_error(rest[1], bytes.error());
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto out = rec->read_write(text, indent ? records::Layout::Indented : records::Layout::Compact);
  if (!out) {
    std::fprintf(stderr, "%s\n", out.error().text().c_str());
    return 1;
  }
  std::fwrite(out->data(), 1, out->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

int run_json_float(const std::vector<std::string>& args) {
  if (args.size() != 1)
    return usage_error("json-float NUMBER");
  const std::string& s = args[0];
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) {
    std::fprintf(stderr, "not a number: %s\n", s.c_str());
    return 1;
  }
  std::printf("%s\n", records::float_form(v).c_str());
  return 0;
}

const Registrar reg_json("json", kUsage, run_json);
const Registrar reg_json_float("json-float", "json-float NUMBER", run_json_float);

} // namespace
} // namespace gridlune::dev
