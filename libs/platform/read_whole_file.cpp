#include "gridlune/platform/file.hpp"

namespace gridlune::platform {

std::expected<std::vector<std::uint8_t>, std::string>
read_whole_file(const std::filesystem::path& path) {
  auto file = ReadFile::open(path);
  if (!file)
    return std::unexpected(file.error());
  auto size = file->size();
  if (!size)
    return std::unexpected(size.error());
  std::vector<std::uint8_t> bytes;
  // The size is a hint: the file may grow or shrink while we read it.
  bytes.resize(static_cast<std::size_t>(*size));
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      // Probe for data beyond the size we saw.
      std::uint8_t probe[4096];
      auto n = file->read_at(done, probe);
      if (!n)
        return std::unexpected(n.error());
      if (*n == 0)
        break;
      bytes.insert(bytes.end(), probe, probe + *n);
      done += *n;
      continue;
    }
    auto n = file->read_at(done, std::span(bytes).subspan(done));
    if (!n)
      return std::unexpected(n.error());
    if (*n == 0) {
      bytes.resize(done);
      break;
    }
    done += *n;
  }
  return bytes;
}

} // namespace gridlune::platform
