/*
 * Fixed or preset answers for the picker, IRM, analytics and session ports let the command tests
 * run without the real services. Each fake keeps what it was handed in public members, which the
 * tests read directly. The picker writes its work calls into one ordered list of strings, while
 * settings and credentials overwrite plain members, so only their last value can be checked. The
 * picker and session fakes lock inside their methods but not for the tests' own reads, so a test
 * reads them after the command has answered.
 */
#pragma once
// Fakes of the services AppState holds, recording what the commands ask of them.

#include <mutex>
#include <string>
#include <vector>

#include "gridlune/commands/services.hpp"

namespace gridlune::commands::test {

struct FakePicker final : PickerPort {
  // Not recursive: note() takes it, so a method that calls note() must not hold it already.
  std::mutex mu;
  std::vector<std::string> calls;
  bool auto_upload = false;
  std::string scan_dir;
  std::string user_id, token;

  void note(std::string c) {
    std::lock_guard l(mu);
    calls.push_back(std::move(c));
  }
  records::IbtStatus status() override {
    std::lock_guard l(mu);
    // The middle field is the live switch, so a set_auto_upload call shows up as "enabled" in the
    // next status.
    return {true, auto_upload, 2};
  }
  std::expected<records::ScanSummary, std::string> scan() override {
    note("scan");
    records::ScanSummary s;
    s.directories = {"/t"};
    s.total_files = 3;
    return s;
  }
  std::expected<std::uint64_t, std::string> upload_batch(const std::string& md5) override {
    note("batch:" + md5);
    return 4;
  }
  std::expected<std::uint64_t, std::string>
  upload_parts(const std::string& md5, const std::vector<std::uint64_t>& parts) override {
    // A comma follows each index and the order is kept: {3, 1} for "m" becomes "parts:m:3,1," and
    // an empty list "parts:m:".
    std::string c = "parts:" + md5 + ":";
    for (auto p : parts)
      c += std::to_string(p) + ",";
    note(c);
    return parts.size();
  }
  std::expected<std::uint64_t, std::string>
  retry_batch(const std::string& md5, std::optional<std::uint64_t> part) override {
    // Noted before the "bad" check below, so a refused retry is in the list too. A missing part
    // reads "none", which keeps it apart from part 0.
    note("retry:" + md5 + ":" + (part ? std::to_string(*part) : "none"));
    if (md5 == "bad")
      return std::unexpected(std::string("批次不存在: bad"));
    return 1;
  }
  void set_auto_upload(bool enabled) override {
    std::lock_guard l(mu);
    auto_upload = enabled;
  }
  void set_scan_dir(const std::string& dir) override {
    std::lock_guard l(mu);
    // An empty folder leaves the earlier one in place.
    if (!dir.empty())
      scan_dir = dir;
  }
  void set_credentials(const std::string& u, const std::string& t) override {
    std::lock_guard l(mu);
    user_id = u;
    token = t;
  }
  void start() override { note("start"); }
  void stop_uploads() override { note("stop_uploads"); }
};

struct FakeIrm final : IrmPort {
  bool enabled = false;
  std::uint64_t rate = 0;
  // "unset" tells a service that was given empty credentials from one that was never given any.
  std::string user_id = "unset", token = "unset";
  records::IrmStatus status() override {
    records::IrmStatus s;
    s.enabled = enabled;
    return s;
  }
  void apply_config(bool e, std::uint64_t r) override {
    enabled = e;
    rate = r;
  }
  void set_credentials(const std::string& u, const std::string& t) override {
    user_id = u;
    token = t;
  }
  bool uploads_stopped = false;
  void stop_uploads() override { uploads_stopped = true; }
};

struct FakeAnalytics final : AnalyticsPort {
  std::vector<std::string> errors;
  bool nightly = false;
  std::string base;
  std::expected<void, std::string> report_client_error(const std::string& n, const std::string& m,
                                                       const std::string& l,
                                                       const std::string& d) override {
    errors.push_back(n + "|" + m + "|" + l + "|" + d);
    return {};
  }
  void set_nightly(bool n) override { nightly = n; }
  void set_api_base(const std::string& b) override { base = b; }
  bool shut_down = false;
  void shutdown() override { shut_down = true; }
};

struct FakeSessions final : SessionPort {
  std::mutex mu;
  std::optional<records::SessionModel> file;
  // Starts with a text so that a refresh passing no stale token is visible as a change to nullopt.
  std::optional<std::string> last_stale = "unset";
  // Refreshing fails until a test puts a session here. The result is only returned, not written to
  // file.
  std::expected<records::SessionModel, std::string> refresh_result =
      std::unexpected(std::string("登录已过期"));
  std::optional<records::SessionModel> load_session() override {
    std::lock_guard l(mu);
    return file;
  }
  void store_session(const records::SessionModel& s) override {
    std::lock_guard l(mu);
    file = s;
  }
  void remove_session() override {
    std::lock_guard l(mu);
    file.reset();
  }
  std::expected<records::SessionModel, std::string>
  refresh_tokens(std::optional<std::string> stale) override {
    std::lock_guard l(mu);
    last_stale = stale;
    return refresh_result;
  }
  bool refreshing_stopped = false;
  void stop_refreshing() override { refreshing_stopped = true; }
};

} // namespace gridlune::commands::test
