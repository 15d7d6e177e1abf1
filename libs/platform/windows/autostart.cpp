// The login item as a value under the current user's Run key.
#include <windows.h>

#include "gridlune/platform/autostart.hpp"
#include "gridlune/platform/os_error.hpp"
#include "wide.hpp"

namespace gridlune::platform {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Holds only the item; the registry is the sole record of whether it is enabled. Each call opens
// the key with just the access it needs and closes it again.
class RunKeyAutostart final : public Autostart {
public:
  explicit RunKeyAutostart(LoginItem item) : item_(std::move(item)) {}

  std::expected<void, std::string> enable() override {
    HKEY key = nullptr;
    // Opens the key if it exists and creates it otherwise, so enabling also works for a user who
    // has no Run key yet.
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                 &key, nullptr);
    if (rc != ERROR_SUCCESS)
      return std::unexpected(os_error_text(static_cast<int>(rc)));
    const std::wstring name = windows::widen(item_.name);
    // Windows runs the value's text as a command line, so program and arguments are joined into
    // one string.
    const std::wstring data = windows::widen(windows_command_line(item_.executable, item_.args));
    // The size is in bytes and includes the terminating null: 10 two-byte characters give 22. An
    // existing value of this name is overwritten.
    rc = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
      return std::unexpected(os_error_text(static_cast<int>(rc)));
    return {};
  }

  std::expected<void, std::string> disable() override {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    // Without the key there is no login item, which is the state asked for.
    if (rc == ERROR_FILE_NOT_FOUND)
      return {};
    if (rc != ERROR_SUCCESS)
      return std::unexpected(os_error_text(static_cast<int>(rc)));
    const std::wstring name = windows::widen(item_.name);
    rc = RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
    // A value that is already gone counts as success too, so disabling twice does no harm.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
      return std::unexpected(os_error_text(static_cast<int>(rc)));
    return {};
  }

  std::expected<bool, std::string> is_enabled() override {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key);
    if (rc == ERROR_FILE_NOT_FOUND)
      return false;
    if (rc != ERROR_SUCCESS)
      return std::unexpected(os_error_text(static_cast<int>(rc)));
    const std::wstring name = windows::widen(item_.name);
    // With no buffers passed, this asks only whether a value of this name exists; its command is
    // not compared with the item.
    rc = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (rc == ERROR_FILE_NOT_FOUND)
      return false;
    if (rc != ERROR_SUCCESS)
      return std::unexpected(os_error_text(static_cast<int>(rc)));
    return true;
  }

private:
  LoginItem item_;
};

} // namespace

std::unique_ptr<Autostart> system_autostart(LoginItem item) {
  return std::make_unique<RunKeyAutostart>(std::move(item));
}

} // namespace gridlune::platform
