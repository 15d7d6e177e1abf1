// The desktop shell on Windows: the interface opens in the user's default browser (the window
// `main` is the browser's tab on our launch address), the program lives in the notification
// area with the tray menu, and the folder dialog is the system's. The shell's event loop is the
// message loop of a hidden window that also receives the tray icon's messages.

#include <windows.h>

#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "gridlune/app/desktop_shell.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/records/text_reader.hpp"

namespace gridlune::app {
namespace {

constexpr std::string_view kLogTarget = "gridlune_pc_lib::app::shell";
constexpr UINT kTaskMessage = WM_APP + 1;
constexpr UINT kTrayMessage = WM_APP + 2;
constexpr UINT kQuitMessage = WM_APP + 3;
constexpr UINT kTrayIconId = 1;
constexpr wchar_t kWindowClass[] = L"GridLuneShellWindow";

std::wstring widen(std::string_view text) {
  if (text.empty())
    return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty())
    return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// The icon of the tray from the context's RGBA pixels.
HICON make_icon(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(icon.width);
  header.bV5Height = -static_cast<LONG>(icon.height); // top-down rows, as stored
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color || !bits)
    return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    out[i] = icon.rgba[i + 2]; // blue
    out[i + 1] = icon.rgba[i + 1];
    out[i + 2] = icon.rgba[i]; // red
    out[i + 3] = icon.rgba[i + 3];
  }
  HBITMAP mask =
      CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON made = CreateIconIndirect(&info);
  DeleteObject(color);
  if (mask)
    DeleteObject(mask);
  return made;
}

} // namespace

struct DesktopShell::Impl {
  DesktopShell* self = nullptr;
  HWND window = nullptr;
  UINT taskbar_created = 0;
  std::thread::id loop_thread;

  std::mutex mutex; // guards tasks, closed and main_address
  std::deque<std::function<void()>> tasks;
  bool closed = false;
  std::string main_address; // for launch_address()

  // Main thread only.
  Bridge* bridge = nullptr;
  WindowEvents* events = nullptr;
  std::string tooltip = "gridlune-pc";
  HICON tray_icon = nullptr;
  bool tray_shown = false;
  bool main_created = false;
  std::string main_token;

  std::atomic<bool> exiting{false};
  std::atomic<bool> restart{false};
  int exit_code = 0;

  template <class Fn> auto on_main(Fn fn) -> std::optional<decltype(fn())> {
    if (self->on_loop_thread())
      return fn();
    using T = decltype(fn());
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    self->post([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
    try {
      return future.get();
    } catch (const std::future_error&) {
      return std::nullopt; // the loop ended before the task ran
    }
  }

  void drain() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(tasks);
    }
    for (auto& task : batch)
      task();
  }

  bool add_tray_icon() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kTrayIconId;
    data.uFlags = NIF_MESSAGE | NIF_TIP | (tray_icon ? NIF_ICON : 0);
    data.uCallbackMessage = kTrayMessage;
    data.hIcon = tray_icon;
    const std::wstring tip = widen(tooltip);
    wcsncpy_s(data.szTip, tip.c_str(), _TRUNCATE);
    tray_shown = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    return tray_shown;
  }

  void remove_tray_icon() {
    if (!tray_shown)
      return;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kTrayIconId;
    Shell_NotifyIconW(NIM_DELETE, &data);
    tray_shown = false;
  }

  void show_tray_menu() {
    HMENU menu = CreatePopupMenu();
    if (!menu)
      return;
    UINT id = 1;
    for (const TrayItem& item : tray_menu_items())
      AppendMenuW(menu, MF_STRING, id++, widen(item.text).c_str());
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if our window is in front.
    SetForegroundWindow(window);
    const UINT chosen = static_cast<UINT>(TrackPopupMenu(
        menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr));
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
    const auto items = tray_menu_items();
    if (chosen >= 1 && chosen <= items.size() && events)
      events->on_tray_menu_event(items[chosen - 1].id);
  }

  void on_tray(LPARAM what) {
    switch (LOWORD(what)) {
    case WM_LBUTTONUP:
      if (events)
        events->on_tray_icon_event(TrayButton::Left, TrayPhase::Release);
      break;
    case WM_LBUTTONDOWN:
      if (events)
        events->on_tray_icon_event(TrayButton::Left, TrayPhase::Press);
      break;
    case WM_LBUTTONDBLCLK:
      if (events)
        events->on_tray_icon_event(TrayButton::Left, TrayPhase::DoubleClick);
      break;
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
      show_tray_menu();
      break;
    default:
      break;
    }
  }

  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    if (!impl)
      return DefWindowProcW(hwnd, message, wparam, lparam);
    if (message == kTaskMessage) {
      impl->drain();
      return 0;
    }
    if (message == kTrayMessage) {
      impl->on_tray(lparam);
      return 0;
    }
    if (message == kQuitMessage) {
      PostQuitMessage(impl->exit_code);
      return 0;
    }
    // Explorer restarted: the notification area is new and empty.
    if (impl->taskbar_created != 0 && message == impl->taskbar_created) {
      if (impl->tray_shown) {
        impl->tray_shown = false;
        impl->add_tray_icon();
      }
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  // The page of `label` is open somewhere: its event stream is connected.
  bool page_open(std::string_view label) const {
    return bridge && bridge->events().attached(label);
  }

  void open_main_page() {
    if (!bridge || main_token.empty())
      return;
    const std::string url = bridge->launch_url(main_token);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32)
      logging::warn(kLogTarget, "无法打开浏览器 (code {}), 请手动打开界面地址", result);
  }
};

DesktopShell::DesktopShell() : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
}

DesktopShell::~DesktopShell() {
  impl_->remove_tray_icon();
  if (impl_->tray_icon)
    DestroyIcon(impl_->tray_icon);
  if (impl_->window)
    DestroyWindow(impl_->window);
}

std::unique_ptr<DesktopShell> DesktopShell::open() {
  std::unique_ptr<DesktopShell> shell(new DesktopShell());
  Impl& d = *shell->impl_;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Impl::procedure;
  wc.hInstance = instance;
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return nullptr;
  // A hidden top-level window (not message-only): it receives the taskbar's broadcasts and can
  // take the foreground for the tray menu.
  d.window = CreateWindowExW(0, kWindowClass, L"gridlune-pc", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                             nullptr, instance, &d);
  if (!d.window)
    return nullptr;
  d.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  d.loop_thread = std::this_thread::get_id();
  // Started from Explorer, the console window was made for us alone: the program lives in the
  // notification area, not in a console.
  DWORD processes[2];
  if (GetConsoleWindow() != nullptr && GetConsoleProcessList(processes, 2) == 1)
    FreeConsole();
  return shell;
}

void DesktopShell::attach(Bridge& bridge, bool devtools) {
  (void)devtools; // the browser's own tools are the user's
  impl_->bridge = &bridge;
}

std::expected<void, std::string> DesktopShell::create_window(const WindowConfig& config,
                                                             const Icon& icon) {
  (void)icon;
  Impl& d = *impl_;
  if (!d.bridge)
    return std::unexpected(std::string("the shell has no bridge"));
  if (config.label != kMainWindowLabel)
    return {}; // other windows open from the page, as browser tabs
  d.tooltip = config.title;
  d.main_token = d.bridge->windows().issue(config.label);
  d.main_created = true;
  {
    std::lock_guard lock(d.mutex);
    d.main_address = d.bridge->launch_url(d.main_token);
  }
  // Hidden until shown: the address for a user who opens it by hand.
  std::printf("%s\n", d.bridge->launch_url(d.main_token).c_str());
  std::fflush(stdout);
  return {};
}

std::expected<void, std::string> DesktopShell::build_tray(const Icon& icon) {
  Impl& d = *impl_;
  d.tray_icon = make_icon(icon);
  if (!d.add_tray_icon())
    logging::warn(kLogTarget, "通知区域图标不可用: 关闭窗口时将不会隐藏到托盘");
  return {};
}

void DesktopShell::set_window_events(WindowEvents* events) {
  impl_->events = events;
}

int DesktopShell::run() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closed = true;
    impl_->tasks.clear(); // destroyed unrun: their waiters are released
  }
  impl_->remove_tray_icon();
  return impl_->exit_code;
}

bool DesktopShell::restart_requested() const {
  return impl_->restart.load();
}

std::string DesktopShell::launch_address() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->main_address;
}

void DesktopShell::add_test_routes(Bridge& bridge) {
  // POST /__gl/test/window {"action":"tray","item":ID} or {"action":"close","label":L}.
  bridge.add_route("POST", "test/window", [this](std::string_view, const std::string& body) {
    auto v = records::parse_value(body);
    const records::Value* action = v ? v->find("action") : nullptr;
    const records::Value* item = v ? v->find("item") : nullptr;
    const records::Value* label = v ? v->find("label") : nullptr;
    if (!action || !action->is_string())
      return RouteReply{400, "application/json", "{\"err\":\"invalid action\"}"};
    const std::string act = action->as_string();
    const std::string id = item && item->is_string() ? item->as_string() : "";
    const std::string target =
        label && label->is_string() ? label->as_string() : std::string(kMainWindowLabel);
    const auto done = impl_->on_main([this, act, id, target] {
      if (act == "tray" && impl_->events)
        impl_->events->on_tray_menu_event(id);
      else if (act == "close")
        close(target);
      else
        return false;
      return true;
    });
    if (!done || !*done)
      return RouteReply{400, "application/json", "{\"err\":\"invalid action\"}"};
    return RouteReply{200, "application/json", "{\"ok\":null}"};
  });
}

void DesktopShell::post(std::function<void()> task) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed)
      return;
    impl_->tasks.push_back(std::move(task));
  }
  PostMessageW(impl_->window, kTaskMessage, 0, 0);
}

bool DesktopShell::on_loop_thread() const {
  return impl_->loop_thread == std::this_thread::get_id();
}

void DesktopShell::exit(int code) {
  if (impl_->exiting.exchange(true))
    return;
  impl_->exit_code = code;
  PostMessageW(impl_->window, kQuitMessage, 0, 0);
}

std::expected<void, std::string> DesktopShell::restart() {
  impl_->restart = true;
  exit(0);
  return {};
}

std::expected<void, std::string> DesktopShell::open_url(std::string_view url) {
  // The opener's patterns admitted the address; still, nothing that the system could read as a
  // program, a path or an option is handed on.
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url.front())) ||
      url.find("://") == std::string_view::npos || std::any_of(url.begin(), url.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
      }))
    return std::unexpected("Not allowed to open url " + std::string(url));
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32)
    return std::unexpected("the system could not open " + std::string(url) + " (code " +
                           std::to_string(result) + ")");
  return {};
}

std::expected<std::optional<std::string>, std::string>
DesktopShell::pick_directory(std::string_view title, std::string_view default_path) {
  if (on_loop_thread())
    return std::unexpected(std::string("the folder dialog cannot wait on the main thread"));
  // The dialog runs on a thread of its own in a single-threaded apartment, as the system's
  // dialogs require; the caller (a bridge thread) waits for the answer.
  std::expected<std::optional<std::string>, std::string> answer =
      std::unexpected(std::string("the folder dialog could not be shown"));
  std::thread dialog([&] {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
      return;
    IFileOpenDialog* picker = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&picker)))) {
      DWORD flags = 0;
      picker->GetOptions(&flags);
      picker->SetOptions(flags | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
      if (!title.empty())
        picker->SetTitle(widen(title).c_str());
      if (!default_path.empty()) {
        IShellItem* start = nullptr;
        if (SUCCEEDED(SHCreateItemFromParsingName(widen(default_path).c_str(), nullptr,
                                                  IID_PPV_ARGS(&start)))) {
          picker->SetFolder(start);
          start->Release();
        }
      }
      const HRESULT shown = picker->Show(nullptr);
      if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        answer = std::optional<std::string>();
      } else if (SUCCEEDED(shown)) {
        IShellItem* chosen = nullptr;
        PWSTR path = nullptr;
        if (SUCCEEDED(picker->GetResult(&chosen)) &&
            SUCCEEDED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
          answer = std::optional<std::string>(narrow(path));
          CoTaskMemFree(path);
        }
        if (chosen)
          chosen->Release();
      }
      picker->Release();
    }
    CoUninitialize();
  });
  dialog.join();
  return answer;
}

std::optional<InvokeResult> DesktopShell::window_command(std::string_view caller,
                                                         std::string_view command,
                                                         const records::Value& args) {
  // The browser's tab is not ours to move or resize: only closing means something here, and it
  // takes the core's close path.
  if (command != "close" && command != "destroy")
    return std::nullopt;
  const records::Value* named = args.find("label");
  const std::string target = named && named->is_string() ? named->as_string() : std::string(caller);
  const bool destroy = command == "destroy";
  impl_->on_main([this, target, destroy] {
    if (destroy && target == kMainWindowLabel)
      exit(0);
    else
      close(target);
    return true;
  });
  return std::optional<InvokeResult>("null");
}

void DesktopShell::show_window(std::string_view label) {
  const std::string target(label);
  post([this, target] {
    if (target == kMainWindowLabel && impl_->events)
      impl_->events->show_main_window();
  });
}

void DesktopShell::hide_window(std::string_view label) {
  const std::string target(label);
  post([this, target] { hide(target); });
}

std::expected<bool, std::string>
DesktopShell::open_window(std::string_view label, std::string_view url,
                          const records::Value& options,
                          const std::function<std::string()>& issue_token) {
  (void)label, (void)url, (void)options, (void)issue_token;
  return false; // the page opens the address itself, as a tab of the same browser
}

bool DesktopShell::has_window(std::string_view label) {
  if (label == kMainWindowLabel)
    return impl_->main_created;
  if (!impl_->bridge)
    return false;
  const auto labels = impl_->bridge->windows().labels();
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

void DesktopShell::show(std::string_view label) {
  // A tab already showing the page cannot be brought forward from here; a second one would only
  // take the first one's event stream.
  if (label == kMainWindowLabel && !impl_->page_open(label))
    impl_->open_main_page();
}

void DesktopShell::unminimize(std::string_view) {}
void DesktopShell::focus(std::string_view) {}
void DesktopShell::hide(std::string_view) {}

void DesktopShell::minimize(std::string_view label) {
  // A browser tab cannot be minimized from here; one that was never opened is opened, so that
  // without a notification area the interface still has a way back.
  if (label == kMainWindowLabel && !impl_->page_open(label))
    impl_->open_main_page();
}

void DesktopShell::close(std::string_view label) {
  if (label == kMainWindowLabel) {
    const bool prevented = impl_->events && impl_->events->on_close_requested(label);
    if (!prevented)
      exit(0); // the last window of the program has gone
    return;
  }
  // Another window's tab cannot be closed from here: its token stops working instead.
  if (impl_->bridge)
    impl_->bridge->windows().revoke(label);
  if (impl_->events)
    impl_->events->on_destroyed(label);
}

void DesktopShell::emit(std::string_view event, std::string_view payload) {
  if (impl_->bridge)
    impl_->bridge->events().emit(event, payload);
}

bool DesktopShell::tray_available() {
  return impl_->tray_shown;
}

} // namespace gridlune::app
