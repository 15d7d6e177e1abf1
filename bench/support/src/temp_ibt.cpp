#include "gridlune/bench/temp_ibt.hpp"

#include <cstdio>
#include <cstdlib>

namespace gridlune::bench {

std::filesystem::path write_temp_ibt(const testing::IbtBuilder& builder, const std::string& name) {
  const auto path = std::filesystem::temp_directory_path() / name;
  if (!builder.write_to(path)) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    std::exit(1);
  }
  return path;
}

} // namespace gridlune::bench
