#include "gridlune/commands/args.hpp"

#include <algorithm>

#include "gridlune/records/writer.hpp"

namespace gridlune::commands {

namespace {

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

} // namespace

Args Args::from_json(std::string text) {
  Args a;
  a.text_ = std::move(text);
  a.scanned_ = blank(a.text_);
  return a;
}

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
    a.members_.push_back(Member{key, 0, 0, std::nullopt});
  // Object offers no moving iteration; take the members over one by one.
  std::size_t i = 0;
  for (const auto& [key, value] : object.as_object())
    a.members_[i++].parsed = std::move(const_cast<records::Value&>(value));
  return a;
}

void Args::scan() {
  scanned_ = true;
  records::TextReader r(text_);
  const int c = r.peek();
  if (c != '{') {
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
    if (!r.skip_value())
      return false;
    const std::size_t end = r.offset();
    auto same =
        std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.key == k; });
    if (same != members_.end())
      *same = Member{std::move(k), begin, end, std::nullopt};
    else
      members_.push_back(Member{std::move(k), begin, end, std::nullopt});
    return true;
  });
  ok = ok && r.end_object();
  if (ok)
    r.leave();
  ok = ok && r.finish();
  if (!ok) {
    fault_ = r.error().text();
    members_.clear();
  }
}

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

std::expected<const records::Value*, std::string> Args::value(std::string_view command,
                                                              std::string_view key, bool required) {
  auto m = member(command, key, required);
  if (!m)
    return std::unexpected(std::move(m.error()));
  if (*m == nullptr)
    return nullptr;
  Member& mem = **m;
  if (!mem.parsed) {
    // The slice was checked by the scan; parsing it again cannot fail short of memory.
    auto v = records::parse_value(std::string_view(text_).substr(mem.begin, mem.end - mem.begin));
    if (!v)
      return std::unexpected(records::invalid_args(key, command, v.error().message));
    mem.parsed = std::move(*v);
  }
  return &*mem.parsed;
}

std::expected<std::vector<std::uint8_t>, std::string> Args::byte_array(std::string_view command,
                                                                       std::string_view key) {
  auto m = member(command, key, true);
  if (!m)
    return std::unexpected(std::move(m.error()));
  Member& mem = **m;
  if (!mem.parsed) {
    records::TextReader r(std::string_view(text_).substr(mem.begin, mem.end - mem.begin));
    std::vector<std::uint8_t> out;
    if (records::Codec<std::vector<std::uint8_t>>::read(r, out) && r.finish())
      return out;
  }
  // Anything but a clean array of bytes: the value reader names the fault.
  return required<std::vector<std::uint8_t>>(command, key);
}

} // namespace gridlune::commands
