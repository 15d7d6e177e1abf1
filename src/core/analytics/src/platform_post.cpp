#include "gridlune/core/analytics/client.hpp"

namespace gridlune::core::analytics {

JsonPost platform_json_post() {
  return [](const std::string&, const std::string&) -> std::expected<HttpReply, PostFailure> {
    return std::unexpected(PostFailure{PostFailure::Stage::Client, "no HTTP client in this build"});
  };
}

} // namespace gridlune::core::analytics
