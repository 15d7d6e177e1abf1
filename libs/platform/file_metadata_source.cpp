/*
 * Offers the free function file_metadata through the FileMetadataSource interface, using one
 * stateless object that is built on first use and then shared.
 */
#include "gridlune/platform/file_metadata.hpp"

namespace gridlune::platform {

namespace {
class SystemFileMetadata final : public FileMetadataSource {
public:
  std::expected<FileMetadata, std::string>
  metadata(const std::filesystem::path& path) const override {
    return file_metadata(path);
  }
};
} // namespace

const FileMetadataSource& system_file_metadata() {
  static const SystemFileMetadata source;
  return source;
}

} // namespace gridlune::platform
