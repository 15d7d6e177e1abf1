#pragma once
// A fresh folder under the system's temporary folder for one test, removed with everything in
// it when the object goes.

#include <filesystem>
#include <string>

namespace gridlune::testkit {

class TempDir {
public:
  // Creates "<temp>/<prefix>-<token>", the token unique within and across test processes.
  explicit TempDir(const std::string& prefix = "gridlune-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

} // namespace gridlune::testkit
