#include "gridlune/commands/wiring.hpp"

#include <thread>

#include "gridlune/commands/startup.hpp"
#include "gridlune/core/picker/picker.hpp"
#include "gridlune/core/uploads/upload_slots.hpp"

namespace gridlune::commands {

namespace {

// The IBT picker behind the commands' narrow interface.
class PickerAdapter final : public PickerPort {
public:
  explicit PickerAdapter(core::picker::PickerServices services) : picker_(std::move(services)) {}

  records::IbtStatus status() override { return picker_.ibt_status(); }
  std::expected<records::ScanSummary, std::string> scan() override { return picker_.scan_now(); }
  std::expected<std::uint64_t, std::string> upload_batch(const std::string& md5) override {
    return picker_.upload_batch(md5);
  }
  std::expected<std::uint64_t, std::string>
  upload_parts(const std::string& md5, const std::vector<std::uint64_t>& parts) override {
    return picker_.upload_parts(md5, parts);
  }
  std::expected<std::uint64_t, std::string>
  retry_batch(const std::string& md5, std::optional<std::uint64_t> part) override {
    return picker_.retry_batch(md5, part);
  }
  void set_auto_upload(bool enabled) override { picker_.set_auto_upload(enabled); }
  void set_scan_dir(const std::string& dir) override {
    picker_.set_scan_dir(std::filesystem::path(std::u8string(dir.begin(), dir.end())));
  }
  void set_credentials(const std::string& user_id, const std::string& token) override {
    picker_.set_credentials(user_id, token);
  }
  void start() override {
    picker_.set_running(true);
    picker_.start_scheduler();
  }

private:
  core::picker::IbtPicker picker_;
};

// A non-owning view of the process-wide shell for the picker's event sink.
class ShellSink final : public platform::EventSink {
public:
  explicit ShellSink(std::shared_ptr<Shell> shell) : shell_(std::move(shell)) {}
  void emit(std::string_view name, std::string_view payload) override {
    shell_->emit(name, payload);
  }

private:
  std::shared_ptr<Shell> shell_;
};

} // namespace

AppServices default_services(const AppContext& context, std::shared_ptr<LinkPort> link) {
  AppServices services;
  auto slots = std::make_shared<core::uploads::UploadSlots>(
      core::uploads::upload_slot_limit(std::thread::hardware_concurrency()));

  core::picker::PickerServices picker;
  picker.sink = core::picker::forward_ibt_events(std::make_shared<ShellSink>(context.shell));
  picker.connected = [link] { return link && link->connected(); };
  picker.upload_slots = slots;
  services.picker = std::make_shared<PickerAdapter>(std::move(picker));
  return services;
}

platform::LoginItem program_login_item(std::filesystem::path executable) {
  return platform::LoginItem{"gridlune-pc",
                             "GridLune Telemetry Analytics",
                             std::move(executable),
                             {std::string(kAutostartFlag)}};
}

} // namespace gridlune::commands
