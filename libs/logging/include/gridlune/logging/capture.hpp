#pragma once
// Keeps every line written while it lives, whatever the other targets are. For tests that check
// what was logged (or that something never was).

#include <memory>
#include <string>
#include <vector>

namespace gridlune::logging {

class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The whole lines, without line feed, in order of writing.
  std::vector<std::string> lines() const;

  struct Store;

private:
  std::shared_ptr<Store> store_;
};

} // namespace gridlune::logging
