#pragma once
// The secret of each interface window: one 256-bit random token per window label, issued by the
// core. A request's token names its window, and so its permissions; the page never names its
// own window.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridlune::app {

class WindowTokens {
public:
  // A new token for `label` (64 lower-case hex digits); the label's earlier token stops working.
  std::string issue(std::string_view label);
  // The label whose current token is `token`.
  std::optional<std::string> label_of(std::string_view token) const;
  void revoke(std::string_view label);
  std::vector<std::string> labels() const;

private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> by_token_;
  std::map<std::string, std::string, std::less<>> by_label_;
};

} // namespace gridlune::app
