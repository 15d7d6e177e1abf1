#include "gridlune/platform/file.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::platform {

std::expected<std::vector<std::uint8_t>, std::string>
read_whole_file(const std::filesystem::path& path) {
  GL_TRY_RETURN(file, ReadFile::open(path));
  GL_TRY_RETURN(size, file->size());
  std::vector<std::uint8_t> bytes;
  // The size is a hint: the file may grow or shrink while we read it.
  bytes.resize(static_cast<std::size_t>(*size));
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      // Probe for data beyond the size we saw.
      std::uint8_t probe[4096];
      GL_TRY_RETURN(n, file->read_at(done, probe));
      if (*n == 0)
        break;
      bytes.insert(bytes.end(), probe, probe + *n);
      done += *n;
      continue;
    }
    GL_TRY_RETURN(n, file->read_at(done, std::span(bytes).subspan(done)));
    if (*n == 0) {
      bytes.resize(done);
      break;
    }
    done += *n;
  }
  return bytes;
}

} // namespace gridlune::platform
