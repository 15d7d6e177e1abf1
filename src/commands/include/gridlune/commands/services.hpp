#pragma once
// The long-lived services of the program as the commands reach them.
//
// Each is a narrow interface: the service's own module implements it (or an adapter over it), and
// the tests give fakes. A service that is absent from AppState answers its commands with its
// "服务未初始化" text, so the command layer runs before every service exists.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/core/records/picker_status.hpp"
#include "gridlune/core/records/session.hpp"

namespace gridlune::commands {

inline constexpr std::string_view kPickerMissing = "IBT 服务未初始化";
inline constexpr std::string_view kIrmMissing = "IRM 服务未初始化";
inline constexpr std::string_view kSessionMissing = "会话服务未初始化";
inline constexpr std::string_view kAnalyticsMissing = "分析服务未初始化";
inline constexpr std::string_view kLinkMissing = "iRacing 连接服务未初始化";

// What the IRM service and analytics answer when they are off because the Documents folder is
// unknown: both keep their files under the application root.
inline constexpr std::string_view kIrmOffWithoutDocuments =
    "无法定位文档目录: IRM 录制与上传已停用";
inline constexpr std::string_view kAnalyticsOffWithoutDocuments =
    "无法定位文档目录: 埋点上报已停用";

// The IBT picker: its status, scan rounds and lap uploads. The upload calls block until their
// workers have finished and return the number of parts they started.
class PickerPort {
public:
  virtual ~PickerPort() = default;
  virtual records::IbtStatus status() = 0;
  virtual std::expected<records::ScanSummary, std::string> scan() = 0;
  virtual std::expected<std::uint64_t, std::string> upload_batch(const std::string& source_md5) = 0;
  virtual std::expected<std::uint64_t, std::string>
  upload_parts(const std::string& source_md5, const std::vector<std::uint64_t>& part_indices) = 0;
  virtual std::expected<std::uint64_t, std::string>
  retry_batch(const std::string& source_md5, std::optional<std::uint64_t> part_index) = 0;
  // The automatic-upload flag (reported as `enabled`).
  virtual void set_auto_upload(bool enabled) = 0;
  // An empty text keeps the current folder.
  virtual void set_scan_dir(const std::string& dir) = 0;
  virtual void set_credentials(const std::string& user_id, const std::string& access_token) = 0;
  // Marks it running and starts its scheduler thread (once).
  virtual void start() = 0;
  // At exit: ends the running upload runs at once (their unsent parts stay retryable).
  virtual void stop_uploads() {}
};

// The IRM live capture and upload service.
class IrmPort {
public:
  virtual ~IrmPort() = default;
  virtual records::IrmStatus status() = 0;
  // Stores the rate limit and the switch; off stops the capture, on starts a stopped service.
  virtual void apply_config(bool enabled, std::uint64_t rate_limit_bytes) = 0;
  virtual void set_credentials(const std::string& user_id, const std::string& access_token) = 0;
  // At exit: stops the upload workers; an upload in progress ends and its part stays queued.
  virtual void stop_uploads() {}
};

// The simulator link's connected flag.
class LinkPort {
public:
  virtual ~LinkPort() = default;
  virtual bool connected() const = 0;
};

// The analytics handle.
class AnalyticsPort {
public:
  virtual ~AnalyticsPort() = default;
  // Queues a client error event.
  virtual std::expected<void, std::string> report_client_error(const std::string& name,
                                                               const std::string& message,
                                                               const std::string& location,
                                                               const std::string& detail) = 0;
  virtual void set_nightly(bool nightly) = 0;
  virtual void set_api_base(const std::string& base_url) = 0;
  // At a normal exit: the run is marked clean and the uploader stops.
  virtual void shutdown() = 0;
  // Reports the process's failures (panics, uncaught exceptions) as crash events from now on.
  virtual void install_panic_hook() {}
};

// session.json and the token refresh.
class SessionPort {
public:
  virtual ~SessionPort() = default;
  virtual std::optional<records::SessionModel> load_session() = 0;
  virtual void store_session(const records::SessionModel& session) = 0;
  virtual void remove_session() = 0;
  // The session current after a refresh (blocking; one refresh at a time), or the error text.
  virtual std::expected<records::SessionModel, std::string>
  refresh_tokens(std::optional<std::string> stale_access_token) = 0;
  // At exit: ends a refresh in progress; later refreshes fail at once.
  virtual void stop_refreshing() {}
};

} // namespace gridlune::commands
