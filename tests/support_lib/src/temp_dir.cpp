/*
 * Creates a uniquely named directory under the system's temporary path and deletes it with its
 * contents on destruction; the counter keeps names apart even if random values repeat within a
 * process.
 */
#include "gridlune/testkit/temp_dir.hpp"

#include <atomic>
#include <random>
#include <system_error>

namespace gridlune::testkit {

TempDir::TempDir(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const std::string token =
      std::to_string(rd()) + std::to_string(rd()) + "-" + std::to_string(counter.fetch_add(1));
  path_ = std::filesystem::temp_directory_path() / (prefix + "-" + token);
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The overload with an error code keeps the destructor from throwing.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

} // namespace gridlune::testkit
