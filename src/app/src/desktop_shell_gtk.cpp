// The desktop shell on Linux: GTK 3 windows with a WebKitGTK view, an Ayatana AppIndicator tray
// icon, the GTK folder chooser and xdg-open. Every GTK call runs on the thread of gtk_main (the
// program's main thread); other threads reach it through post() and wait for the answer.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "gridlune/app/desktop_shell.hpp"
#include "gridlune/app/web_policy.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/records/writer.hpp"

namespace gridlune::app {
namespace {

// Runs the program's windows, tray icon and folder dialog. create() builds a window around a
// NativeWindow record, whose address goes to the GTK signal handlers; they update the record, ask
// the WindowEvents object or send events through the bridge. Calls from other threads become tasks
// that post() queues and drain() runs inside gtk_main, where on_main() hands back the result and
// pick_directory() waits for the dialog. The bridge is set by attach() before a window is made,
// and run() then records the loop's thread and blocks until exit() queues the quit.
constexpr std::string_view kLogTarget = "gridlune_pc_lib::shell";
constexpr int kResizeBorder = 5;
constexpr int kResizeCorner = 16;
constexpr std::string_view kTrayIconName = "gridlune-pc-tray";

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};

// Returns the text as a complete JSON value, quotes and escapes included, so callers can send it
// as a body or an answer without wrapping it.
std::string json_string(std::string_view s) {
  records::Writer w;
  w.string(s);
  return w.take();
}

// The pointer leads into `args` and holds just as long as that value does. A missing key and a
// value that is no string both give null, so callers fall back to their default in either case.
const std::string* string_arg(const records::Value& args, std::string_view key) {
  const records::Value* v = args.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// A whole number such as 1000 arrives as Unsigned and becomes 1000.0; a Float passes through.
// Other kinds, a quoted "1000" among them, give nullopt exactly like a missing key, so open_window
// then uses its default size.
std::optional<double> number_arg(const records::Value& args, std::string_view key) {
  const records::Value* v = args.find(key);
  if (!v)
    return std::nullopt;
  switch (v->kind()) {
  case records::Value::Kind::Unsigned:
    return static_cast<double>(v->as_unsigned());
  case records::Value::Kind::Float:
    return v->as_float();
  default:
    return std::nullopt;
  }
}

// Takes a real JSON boolean; the text "true" or the number 1 counts as absent.
std::optional<bool> bool_arg(const records::Value& args, std::string_view key) {
  const records::Value* v = args.find(key);
  if (v && v->kind() == records::Value::Kind::Bool)
    return v->as_bool();
  return std::nullopt;
}

// The caller owns the returned reference and must unref it. The byte count has to match the size
// exactly, as the copy below trusts it: a 32 by 32 icon needs 32 * 32 * 4 = 4096 bytes. The
// product is computed in size_t so that it does not wrap at 32 bits.
GdkPixbuf* pixbuf_of(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                     static_cast<int>(icon.height));
  if (!pixbuf)
    return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Rows are copied one at a time because GdkPixbuf chooses its own row stride, which may be
  // larger than width * 4; one copy of the whole block would then shear the picture.
  for (std::uint32_t y = 0; y < icon.height; ++y)
    std::memcpy(pixels + static_cast<std::ptrdiff_t>(y) * stride,
                icon.rgba.data() + std::size_t{y} * icon.width * 4, std::size_t{icon.width} * 4);
  return pixbuf;
}

// GDK has no value for "no edge", so None shares the SouthEast result. on_handle_press returns
// before calling this with None, and a new caller has to do the same.
GdkWindowEdge gdk_edge_of(ResizeEdge edge) {
  switch (edge) {
  case ResizeEdge::North:
    return GDK_WINDOW_EDGE_NORTH;
  case ResizeEdge::South:
    return GDK_WINDOW_EDGE_SOUTH;
  case ResizeEdge::East:
    return GDK_WINDOW_EDGE_EAST;
  case ResizeEdge::West:
    return GDK_WINDOW_EDGE_WEST;
  case ResizeEdge::NorthWest:
    return GDK_WINDOW_EDGE_NORTH_WEST;
  case ResizeEdge::NorthEast:
    return GDK_WINDOW_EDGE_NORTH_EAST;
  case ResizeEdge::SouthWest:
    return GDK_WINDOW_EDGE_SOUTH_WEST;
  case ResizeEdge::SouthEast:
  case ResizeEdge::None:
    break;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// The names are CSS cursor names as gdk_cursor_new_from_name expects them. Opposite edges share
// one double arrow, and None gives "default", which restores the arrow when the pointer is over a
// strip but no resize is possible.
const char* cursor_name_of(ResizeEdge edge) {
  switch (edge) {
  case ResizeEdge::North:
  case ResizeEdge::South:
    return "ns-resize";
  case ResizeEdge::East:
  case ResizeEdge::West:
    return "ew-resize";
  case ResizeEdge::NorthWest:
  case ResizeEdge::SouthEast:
    return "nwse-resize";
  case ResizeEdge::NorthEast:
  case ResizeEdge::SouthWest:
    return "nesw-resize";
  case ResizeEdge::None:
    break;
  }
  return "default";
}

} // namespace

// One window's record. Signal handlers hold its raw address as their data, so it must neither move
// nor be freed while they are connected: the map stores it through a unique_ptr, and destroyed()
// disconnects the handlers before it lets the record go.
struct NativeWindow {
  DesktopShell::Impl* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // `resizable` and `decorated` are copied from the configuration in create(). The two flags after
  // them follow the window manager's reports in on_window_state, so they change some time after a
  // request to maximize or minimize, not with it.
  bool resizable = true;
  bool decorated = true;
  bool maximized = false;
  bool minimized = false;
  bool loaded = false;
  // The last size announced to the page. It starts at 0 by 0, so the first configure event with a
  // real size is reported.
  int width = 0;
  int height = 0;
  // The last button press inside the page, for start_dragging.
  guint press_button = 0;
  // 0 means that no press has been seen yet; start_dragging then does nothing.
  guint32 press_time = 0;
  double press_x_root = 0, press_y_root = 0;
  // The resize strips, kept so that destroyed() can disconnect their handlers too. They belong to
  // the overlay, not to this list.
  std::vector<GtkWidget*> handles;
};

// Joins a thread waiting in pick_directory to the dialog on the main thread. The outcome has three
// forms: a path, no path when the user cancels, and an error when the loop ends first.
struct DialogWait {
  std::promise<std::expected<std::optional<std::string>, std::string>> promise;
  bool answered = false;
  void answer(std::expected<std::optional<std::string>, std::string> value) {
    // A promise accepts one value and throws on a second, so later answers are dropped. The flag
    // needs no lock because both callers, on_dialog_response and the end of run(), are on the main
    // thread.
    if (answered)
      return;
    answered = true;
    promise.set_value(std::move(value));
  }
};

// The data of one dialog's "response" handler. It is created with the dialog and deleted by
// free_dialog_context when GLib drops the handler's closure, so the handler itself must not delete
// it.
struct DialogContext {
  DesktopShell::Impl* impl;
  std::shared_ptr<DialogWait> wait;
};

// `windows`, `events` and the tray fields are used without the mutex and belong to the main
// thread. The mutex covers the queue, its two flags, the waiting dialogs, the loop's thread id and
// the main token.
struct DesktopShell::Impl {
  DesktopShell* self = nullptr;
  Bridge* bridge = nullptr;
  bool devtools = false;
  // Not owned, and null until set_window_events is called; each use checks for null first.
  WindowEvents* events = nullptr;
  // std::less<> lets find() look up a string_view without building a string first.
  std::map<std::string, std::unique_ptr<NativeWindow>, std::less<>> windows;

  std::mutex mutex; // guards the task queue and the waiting dialogs
  std::deque<std::function<void()>> tasks;
  // True from the moment a drain is queued until it has taken the tasks, so a burst of posts
  // queues one idle source and not one each.
  bool scheduled = false;
  bool closed = false;
  std::set<std::shared_ptr<DialogWait>> dialogs;
  std::thread::id loop_thread;
  std::string main_token; // the main window's, for launch_address()

  std::atomic<bool> exiting{false};
  std::atomic<int> exit_code{0};
  std::atomic<bool> restart{false};

  AppIndicator* tray = nullptr;
  bool tray_host = false;

  NativeWindow* find(std::string_view label) {
    const auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // Runs `fn` on the main thread and waits for its answer; nullopt when the loop has ended.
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

  // Takes the whole queue under the lock and runs it after releasing it, because a task may call
  // post() or on_loop_thread(), which lock the same mutex. With `scheduled` cleared in the same
  // step, a task posted meanwhile goes into the emptied queue and queues a new drain. For three
  // posts before the loop turns, the first queues the source and this one call runs all three in
  // order.
  static gboolean drain(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(impl->mutex);
      batch.swap(impl->tasks);
      impl->scheduled = false;
    }
    for (auto& task : batch)
      task();
    return G_SOURCE_REMOVE;
  }

  static gboolean quit_loop(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }

  // --- windows ------------------------------------------------------------------------------

  std::string own_origin() const { return bridge->origin(); }

  // A navigation to our own page goes ahead; anything else is stopped in this view. When the
  // stopped one came from a real click on a link and the permissions allow the address, it is
  // handed to the desktop's opener instead. A request for a new window is never used here, even
  // for our own page, because the first test demands a plain navigation.
  void on_policy(NativeWindow& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
    // The request or its address may be null; the empty text then takes the place of an address in
    // the tests below.
    const std::string uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri, own_origin())) {
      webkit_policy_decision_use(decision);
      return;
    }
    webkit_policy_decision_ignore(decision);
    const bool clicked = webkit_navigation_action_get_navigation_type(action) ==
                             WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                         webkit_navigation_action_is_user_gesture(action);
    if (clicked && opens_externally(bridge->context().permissions, uri)) {
      if (auto opened = self->open_url(uri); !opened)
        logging::warn(kLogTarget, "打开链接失败: {}", opened.error());
    } else {
      logging::warn(kLogTarget, "窗口 {} 拒绝导航到其他来源", w.label);
    }
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    // Returning FALSE leaves response decisions to WebKit's default. It also protects on_policy,
    // whose cast to a navigation decision holds just for the navigation and new-window types.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
      return FALSE;
    w->shell->on_policy(*w, decision, type);
    return TRUE;
  }

  // Denies each request, and TRUE tells WebKit that it has been answered so that its default
  // handler does not run.
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr; // no window of the page's own making
  }

  // The flag is set at the first finished load and is not cleared by later navigations: it means
  // "has loaded once", not "is idle now".
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED)
      static_cast<NativeWindow*>(data)->loaded = true;
  }

  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    logging::warn(kLogTarget, "窗口 {} 的网页进程已结束 ({}), 重新加载", w->label,
                  static_cast<int>(reason));
    webkit_web_view_reload(view);
  }

  // start_dragging arrives later as a command, when this event is gone, yet GTK needs the button,
  // the screen position and the time of a real press to begin a move. They are stored here, and
  // FALSE lets the page receive the press as usual.
  static gboolean on_view_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    w->press_button = event->button;
    w->press_time = event->time;
    w->press_x_root = event->x_root;
    w->press_y_root = event->y_root;
    return FALSE;
  }

  // TRUE stops GTK's default handling of delete-event, which would destroy the window; FALSE lets
  // it go on to on_destroy.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    return w->shell->close_requested(*w) ? TRUE : FALSE;
  }

  // True when the close is prevented.
  bool close_requested(NativeWindow& w) {
    if (!events)
      return w.label == kMainWindowLabel; // the state is not up yet
    return events->on_close_requested(w.label);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    w->shell->destroyed(w->label);
  }

  // Takes the record out of the map first, so that find() no longer returns a window that is being
  // destroyed to code called from here. The extracted node keeps the record alive until the end of
  // the function. For windows other than the main one the token and the event subscriptions are
  // dropped as well, so a window opened later under the same label starts afresh.
  void destroyed(std::string label) {
    auto node = windows.extract(label);
    if (node) {
      NativeWindow* w = node.mapped().get();
      // Handlers were connected with the record as their data, and the widgets can outlive it for
      // a moment; disconnecting by that data keeps a late signal from reaching freed memory.
      g_signal_handlers_disconnect_by_data(w->window, w);
      g_signal_handlers_disconnect_by_data(w->view, w);
      for (GtkWidget* handle : w->handles)
        g_signal_handlers_disconnect_by_data(handle, w);
    }
    if (label != kMainWindowLabel) {
      bridge->windows().revoke(label);
      bridge->events().forget_window(label);
    }
    if (events)
      events->on_destroyed(label);
    if (label == kMainWindowLabel)
      self->exit(0); // the last window of the program has gone
    // `node` (and the window's record) goes here, after every handler that uses it.
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    w->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    w->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    // GTK sends configure events for moves as well as for size changes. Going from 1000 by 700 to
    // another position keeps both numbers and sends nothing; a change to 1200 by 700 sends
    // {"width":1200,"height":700} to this window alone, under an event name that carries its
    // label.
    if (event->width != w->width || event->height != w->height) {
      w->width = event->width;
      w->height = event->height;
      records::Writer p;
      p.begin_object();
      p.key("width");
      p.number(static_cast<std::uint64_t>(std::max(0, event->width)));
      p.key("height");
      p.number(static_cast<std::uint64_t>(std::max(0, event->height)));
      p.end_object();
      w->shell->bridge->events().emit_to(w->label, "window://resized/" + w->label, p.take());
    }
    return FALSE;
  }

  // Event coordinates are relative to the strip, while the edge test needs them relative to the
  // window. In a window 700 high the bottom strip starts at 695, so y = 2 in the strip becomes
  // 697. Testing against the whole window also lets one strip answer with a corner near its ends.
  ResizeEdge edge_under(NativeWindow& w, GtkWidget* handle, double x, double y) {
    int wx = 0, wy = 0;
    if (!gtk_widget_translate_coordinates(handle, GTK_WIDGET(w.window), static_cast<int>(x),
                                          static_cast<int>(y), &wx, &wy))
      return ResizeEdge::None;
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(w.window));
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(w.window));
    return resize_edge_at(wx, wy, width, height, kResizeBorder, kResizeCorner);
  }

  static gboolean on_handle_press(GtkWidget* handle, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    // The left button's first press starts a resize. GDK reports a double click as further events
    // of other types, which are passed over here, and a maximized window has no edge to pull.
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS || w->maximized)
      return FALSE;
    const ResizeEdge edge = w->shell->edge_under(*w, handle, event->x, event->y);
    if (edge == ResizeEdge::None)
      return FALSE;
    gtk_window_begin_resize_drag(w->window, gdk_edge_of(edge), static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                 event->time);
    return TRUE;
  }

  static gboolean on_handle_motion(GtkWidget* handle, GdkEventMotion* event, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    GdkWindow* gdk = gtk_widget_get_window(handle);
    if (!gdk)
      return FALSE;
    // A maximized window gets None and so the plain arrow, in step with on_handle_press, which
    // refuses to resize it.
    const ResizeEdge edge =
        w->maximized ? ResizeEdge::None : w->shell->edge_under(*w, handle, event->x, event->y);
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursor_name_of(edge));
    // The GDK window keeps its own reference, so ours is released below. A null cursor, when the
    // theme lacks the name, makes the strip use its parent's cursor.
    gdk_window_set_cursor(gdk, cursor);
    if (cursor)
      g_object_unref(cursor);
    return FALSE;
  }

  // Thin strips over the frameless window's edges that start a resize: the page under them
  // keeps every other pixel.
  void add_resize_handles(NativeWindow& w, GtkOverlay* overlay) {
    struct Strip {
      GtkAlign halign, valign;
      int width, height;
    };
    // A size of -1 sets no minimum in that direction, and the FILL alignment stretches the strip
    // along its edge; the other direction is fixed at 5 pixels. The corners are covered by two
    // strips, of which the one added later lies on top, which does no harm because edge_under
    // looks at the window position and not at the strip.
    const Strip strips[] = {
        {GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kResizeBorder},
        {GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kResizeBorder},
        {GTK_ALIGN_START, GTK_ALIGN_FILL, kResizeBorder, -1},
        {GTK_ALIGN_END, GTK_ALIGN_FILL, kResizeBorder, -1},
    };
    for (const Strip& s : strips) {
      GtkWidget* box = gtk_event_box_new();
      // A visible event box has a GDK window of its own, which on_handle_motion needs to set the
      // cursor on.
      gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), TRUE);
      gtk_widget_set_app_paintable(box, TRUE);
      gtk_widget_set_halign(box, s.halign);
      gtk_widget_set_valign(box, s.valign);
      gtk_widget_set_size_request(box, s.width, s.height);
      gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK);
      g_signal_connect(box, "button-press-event", G_CALLBACK(on_handle_press), &w);
      g_signal_connect(box, "motion-notify-event", G_CALLBACK(on_handle_motion), &w);
      gtk_overlay_add_overlay(overlay, box);
      w.handles.push_back(box);
    }
  }

  // Must run on the main thread: create_window calls it directly, open_window through on_main. The
  // token is issued by the caller, and `page` must begin with "/" because it is appended to our
  // origin as it is. A label already in use is refused before any widget exists.
  std::expected<void, std::string> create(const WindowConfig& config, const Icon& icon,
                                          const std::string& token, const std::string& page) {
    if (find(config.label))
      return std::unexpected("a window with label `" + config.label + "` already exists");
    auto record = std::make_unique<NativeWindow>();
    NativeWindow& w = *record;
    w.shell = this;
    w.label = config.label;
    w.resizable = config.resizable;
    w.decorated = config.decorations;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w.window = GTK_WINDOW(window);
    gtk_window_set_title(w.window, config.title.c_str());
    gtk_window_set_default_size(w.window, static_cast<int>(config.width),
                                static_cast<int>(config.height));
    // One limit may be given without the other; the missing one becomes 0, which asks for no
    // minimum in that direction.
    if (config.min_width || config.min_height) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(config.min_width.value_or(0));
      hints.min_height = static_cast<int>(config.min_height.value_or(0));
      gtk_window_set_geometry_hints(w.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(w.window, config.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(w.window, config.resizable ? TRUE : FALSE);
    if (config.center)
      gtk_window_set_position(w.window, GTK_WIN_POS_CENTER);
    if (GdkPixbuf* pixbuf = pixbuf_of(icon)) {
      // The window takes its own reference to the icon, so ours is released at once. An icon whose
      // size and bytes do not match gives null, and the window simply has none set.
      gtk_window_set_icon(w.window, pixbuf);
      g_object_unref(pixbuf);
    }

    // The token reaches our page only: the script runs in the top frame, on our origin.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string pattern = user_script_pattern(own_origin());
    // WebKit reads this as a null-terminated array. The script runs at document start, so the
    // token is in place before the page's own scripts ask for it.
    const gchar* allow[] = {pattern.c_str(), nullptr};
    const std::string source = window_token_script(token, own_origin());
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The view takes its own reference to the content manager, as the manager did to the script;
    // our references are released after each handover.
    w.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    g_object_unref(content);

    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_enable_developer_extras(settings, devtools ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // Dropped files would navigate to file:// addresses: the view takes no drops at all.
    gtk_drag_dest_unset(GTK_WIDGET(w.view));

    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    g_signal_connect(w.view, "permission-request", G_CALLBACK(on_permission_request), &w);
    g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
    g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
    g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_view_button_press), &w);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(w.view));
    // A decorated window is resized by the frame that the window manager draws, and a fixed-size
    // window must not offer a resize, so the strips are added just for a frameless window that may
    // be resized.
    if (!config.decorations && config.resizable)
      add_resize_handles(w, GTK_OVERLAY(overlay));
    gtk_container_add(GTK_CONTAINER(window), overlay);
    // Shows the contents but not the window. A later gtk_widget_show on the window is then enough
    // to bring it up complete, whether here, from show() or from the "show" command.
    gtk_widget_show_all(overlay);

    gtk_widget_add_events(window, GDK_STRUCTURE_MASK);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &w);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &w);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), &w);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &w);

    // The page loads while the window is still hidden: it is running when it is first shown.
    const std::string address = own_origin() + page;
    webkit_web_view_load_uri(w.view, address.c_str());
    // Moving the unique_ptr leaves the record where it is, so `w` and the address held by the
    // handlers stay valid. The record is in the map before the window is shown, so code reacting
    // to the first events can find it by label.
    windows.emplace(config.label, std::move(record));
    if (config.visible)
      gtk_widget_show(window);
    return {};
  }

  // Cancel, Escape and closing the dialog arrive as responses other than ACCEPT and give an empty
  // choice, not an error. The wait leaves the set before it is answered, so run() does not answer
  // it again. Destroying the dialog comes last because it drops the handler and with it `c`.
  static void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* c = static_cast<DialogContext*>(data);
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      std::unique_ptr<gchar, GFreeDeleter> file(
          gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
      if (file)
        chosen = std::string(file.get());
    }
    {
      std::lock_guard lock(c->impl->mutex);
      c->impl->dialogs.erase(c->wait);
    }
    c->wait->answer(std::move(chosen));
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }

  static void free_dialog_context(gpointer data, GClosure*) {
    delete static_cast<DialogContext*>(data);
  }

  // --- tray -----------------------------------------------------------------------------------

  static bool watcher_present() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      g_clear_error(&error);
      return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
      g_clear_error(&error);
      return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
  }

  static void on_tray_item(GtkMenuItem* item, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // The id was stored as a bare pointer by build_tray and is read here as a C string.
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "gl-id"));
    if (impl->events && id)
      impl->events->on_tray_menu_event(id);
  }

  // Follows tray hosts that appear or vanish while the program runs, so tray_available() is not
  // fixed to what build_tray found.
  static void on_tray_connection(AppIndicator*, gboolean connected, gpointer data) {
    static_cast<Impl*>(data)->tray_host = connected != FALSE;
  }

  // The icon as a file the tray host can read: in the user's private runtime folder.
  static std::optional<std::string> write_tray_icon(const Icon& icon) {
    GdkPixbuf* pixbuf = pixbuf_of(icon);
    if (!pixbuf)
      return std::nullopt;
    std::unique_ptr<gchar, GFreeDeleter> dir(
        g_build_filename(g_get_user_runtime_dir(), "gridlune-pc", nullptr));
    std::optional<std::string> result;
    // 0700 gives the folder to the user alone when it is created here; a folder that already
    // exists counts as success and keeps its mode.
    if (g_mkdir_with_parents(dir.get(), 0700) == 0) {
      const std::string file = std::string(kTrayIconName) + ".png";
      std::unique_ptr<gchar, GFreeDeleter> path(g_build_filename(dir.get(), file.c_str(), nullptr));
      GError* error = nullptr;
      if (gdk_pixbuf_save(pixbuf, path.get(), "png", &error, nullptr))
        result = dir.get();
      g_clear_error(&error);
    }
    g_object_unref(pixbuf);
    return result;
  }
};

DesktopShell::DesktopShell() : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
}

DesktopShell::~DesktopShell() {
  for (auto& [label, w] : impl_->windows) {
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
  }
}

// gtk_init_check reports a missing display instead of ending the program as gtk_init would, so
// null tells the caller to go on without a desktop.
std::unique_ptr<DesktopShell> DesktopShell::open() {
  if (!gtk_init_check(nullptr, nullptr))
    return nullptr;
  return std::unique_ptr<DesktopShell>(new DesktopShell());
}

// Has to come before create_window, emit and launch_address once a token exists, as they use the
// bridge without a null check. The bridge is not owned and must outlive its use here.
void DesktopShell::attach(Bridge& bridge, bool devtools) {
  impl_->bridge = &bridge;
  impl_->devtools = devtools;
}

std::expected<void, std::string> DesktopShell::create_window(const WindowConfig& config,
                                                             const Icon& icon) {
  const std::string token = impl_->bridge->windows().issue(config.label);
  if (config.label == kMainWindowLabel) {
    // The token is read by launch_address() under the same lock, so that one may be called from
    // another thread.
    std::lock_guard lock(impl_->mutex);
    impl_->main_token = token;
  }
  std::string page = config.url;
  // Brings the configured address to a path on our origin. "settings.html" becomes
  // "/settings.html"; an empty text, a full address with "://" and "/index.html" all become "/".
  if (page.empty() || page.find("://") != std::string::npos)
    page = "/";
  if (page.front() != '/')
    page.insert(page.begin(), '/');
  if (page == "/index.html")
    page = "/";
  return impl_->create(config, icon, token, page);
}

std::expected<void, std::string> DesktopShell::build_tray(const Icon& icon) {
  Impl& d = *impl_;
  GtkWidget* menu = gtk_menu_new();
  for (const TrayItem& item : tray_menu_items()) {
    const std::string text(item.text);
    GtkWidget* entry = gtk_menu_item_new_with_label(text.c_str());
    // GObject keeps this pointer without copying the text, so each item's id must be
    // null-terminated and must outlive the menu. The label above is copied into a string instead,
    // because GTK copies it and needs the terminator just for the call.
    g_object_set_data(G_OBJECT(entry), "gl-id", const_cast<char*>(item.id.data()));
    g_signal_connect(entry, "activate", G_CALLBACK(Impl::on_tray_item), &d);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);

  const auto icon_dir = Impl::write_tray_icon(icon);
  const std::string id(kTrayId);
  const std::string icon_name = icon_dir ? std::string(kTrayIconName) : "application-x-executable";
  AppIndicator* tray = icon_dir
                           ? app_indicator_new_with_path(id.c_str(), icon_name.c_str(),
                                                         APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                         icon_dir->c_str())
                           : app_indicator_new(id.c_str(), icon_name.c_str(),
                                               APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray) {
    // A new menu carries a floating reference that nobody has taken yet. Sinking it and then
    // releasing it frees the menu together with its entries; on success the indicator takes the
    // menu over.
    g_object_ref_sink(menu);
    g_object_unref(menu);
    return std::unexpected(std::string("the tray icon could not be created"));
  }
  const std::string title(kMainWindowTitle);
  app_indicator_set_title(tray, title.c_str());
  app_indicator_set_status(tray, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(tray, GTK_MENU(menu));
  // The host decides what a left click does (most open the menu); a middle click shows the
  // window, like the menu's first item.
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  if (items)
    app_indicator_set_secondary_activate_target(tray, GTK_WIDGET(items->data));
  g_list_free(items);
  g_signal_connect(tray, "connection-changed", G_CALLBACK(Impl::on_tray_connection), &d);
  d.tray = tray;
  // The handler above reports changes, so the present state is asked for once. Without a host the
  // tray still exists and becomes available if one connects later.
  d.tray_host = Impl::watcher_present();
  if (!d.tray_host)
    logging::warn(kLogTarget, "系统托盘不可用: 隐藏主窗口将改为最小化");
  return {};
}

void DesktopShell::set_window_events(WindowEvents* events) {
  impl_->events = events;
}

// Must be called on the thread that initialised GTK, since on_loop_thread() compares against the
// id stored here. Returns the code of the first exit() call.
int DesktopShell::run() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->loop_thread = std::this_thread::get_id();
  }
  gtk_main();
  std::deque<std::function<void()>> left;
  std::set<std::shared_ptr<DialogWait>> dialogs;
  {
    std::lock_guard lock(impl_->mutex);
    // Closing and emptying happen under one lock, so a task posted at the same moment either lands
    // in `left`, where it is discarded without running, or is refused by post(). A dialog wait is
    // likewise either in the set taken here or turned away by pick_directory.
    impl_->closed = true;
    left.swap(impl_->tasks);
    dialogs.swap(impl_->dialogs);
  }
  left.clear(); // their waiters learn that the loop has ended
  for (const auto& d : dialogs)
    d->answer(std::unexpected(std::string("the program is shutting down")));
  return impl_->exit_code.load();
}

bool DesktopShell::restart_requested() const {
  return impl_->restart.load();
}

// Empty until create_window has issued a token for the main window.
std::string DesktopShell::launch_address() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->main_token.empty() ? std::string() : impl_->bridge->launch_url(impl_->main_token);
}

// May be called from any thread. Tasks run in the order they were queued, and never inside post()
// itself, even on the main thread. Once the loop has ended the task is dropped without notice.
void DesktopShell::post(std::function<void()> task) {
  bool schedule = false;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed)
      return;
    impl_->tasks.push_back(std::move(task));
    // Only the call that finds no drain pending adds the idle source. That happens after the lock
    // is released, which is harmless because the flag already stands for the pending source.
    schedule = !impl_->scheduled;
    impl_->scheduled = true;
  }
  if (schedule)
    g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, impl_.get(), nullptr);
}

bool DesktopShell::on_loop_thread() const {
  std::lock_guard lock(impl_->mutex);
  // Until run() stores a value the id is the default one, which matches no running thread, so the
  // answer is false everywhere.
  return impl_->loop_thread == std::this_thread::get_id();
}

void DesktopShell::exit(int code) {
  // The first call decides the exit code; later ones, such as the exit(0) from destroyed() while
  // the program is already leaving, change nothing.
  if (impl_->exiting.exchange(true))
    return;
  impl_->exit_code = code;
  // Quitting through an idle source works from other threads and lets the handler that called
  // exit() finish first. If it is called before gtk_main, the source waits and ends the loop once
  // it starts.
  g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::quit_loop, nullptr, nullptr);
}

std::expected<void, std::string> DesktopShell::restart() {
  // Set before exit() so that restart_requested() already answers true when run() returns.
  impl_->restart = true;
  exit(0);
  return {};
}

std::expected<void, std::string> DesktopShell::open_url(std::string_view url) {
  // The opener's patterns admitted the address; it still goes to xdg-open as one argument, and
  // only when it cannot be read as an option.
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url.front())) ||
      std::any_of(url.begin(), url.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return std::unexpected("Not allowed to open url " + std::string(url));
  std::string target(url);
  // GLib wants writable, null-terminated strings, hence the copy in `target`. The arguments go to
  // the program directly with no shell between, so characters such as "&" in an address keep their
  // plain meaning.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), target.data(), nullptr};
  GError* error = nullptr;
  // Success means that xdg-open was started, not that a page opened: the call does not wait for
  // it, and its output is discarded. Without the flag to keep the child, GLib collects it when it
  // ends.
  const gboolean ok =
      g_spawn_async(nullptr, argv, nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                             G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, &error);
  if (!ok) {
    std::string text = error ? error->message : "xdg-open could not be started";
    g_clear_error(&error);
    return std::unexpected(std::move(text));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string>
DesktopShell::pick_directory(std::string_view title, std::string_view default_path) {
  // future.get() below blocks until the user answers, and the dialog lives on the main thread, so
  // waiting there would stop the loop that draws it.
  if (on_loop_thread())
    return std::unexpected(std::string("the folder dialog cannot wait on the main thread"));
  auto wait = std::make_shared<DialogWait>();
  auto future = wait->promise.get_future();
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed)
      return std::unexpected(std::string("the program is shutting down"));
    // The wait is registered under the same lock that checks `closed`, and before the task is
    // posted. If the loop ends in between, the task is dropped, but run() finds the wait in the
    // set and answers it, so this thread does not hang.
    impl_->dialogs.insert(wait);
  }
  post([this, wait, title = std::string(title), start = std::string(default_path)] {
    // Looked up inside the task, since the main window may have gone since the request; the dialog
    // then opens without a parent.
    NativeWindow* parent = impl_->find(kMainWindowLabel);
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.empty() ? nullptr : title.c_str(), parent ? parent->window : nullptr,
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL, "_Select",
        GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    if (!start.empty())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    auto* ctx = new DialogContext{impl_.get(), wait};
    // The destroy notifier ties `ctx` to the signal connection: it is freed with the handler,
    // after the response has been handled.
    g_signal_connect_data(dialog, "response", G_CALLBACK(&Impl::on_dialog_response), ctx,
                          &Impl::free_dialog_context, static_cast<GConnectFlags>(0));
    gtk_widget_show(dialog);
  });
  return future.get();
}

// Answers a window command with JSON text: "null" for an action, a value for a query. An empty
// optional means that the command is unknown here or its window does not exist. A "label" in the
// arguments names the window to act on; without one it is the caller's own.
std::optional<InvokeResult> DesktopShell::window_command(std::string_view caller,
                                                         std::string_view command,
                                                         const records::Value& args) {
  const std::string* named = string_arg(args, "label");
  const std::string target(named ? std::string_view(*named) : caller);
  const std::string cmd(command);
  const records::Value* value = args.find("value");
  const std::optional<std::string> theme =
      value && value->is_string() ? std::optional<std::string>(value->as_string()) : std::nullopt;
  auto answer = impl_->on_main([this, target, cmd, theme]() -> std::optional<InvokeResult> {
    Impl& d = *impl_;
    // Handled before the lookup because it concerns no single window and works even when `target`
    // is gone.
    if (cmd == "get_all_windows") {
      records::Writer w;
      w.begin_array();
      for (const auto& [label, win] : d.windows)
        w.string(label);
      w.end_array();
      return w.take();
    }
    NativeWindow* w = d.find(target);
    if (!w)
      return cmd.starts_with("is_") ? std::optional<InvokeResult>("false") : std::nullopt;
    if (cmd == "minimize") {
      gtk_window_iconify(w->window);
    } else if (cmd == "unminimize") {
      gtk_window_deiconify(w->window);
    } else if (cmd == "maximize") {
      gtk_window_maximize(w->window);
    } else if (cmd == "unmaximize") {
      gtk_window_unmaximize(w->window);
    } else if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
      // Uses the last state the window manager reported, so a second toggle sent before that
      // report repeats the first request. Restoring is allowed for a fixed-size window, enlarging
      // is not.
      if (w->maximized)
        gtk_window_unmaximize(w->window);
      else if (w->resizable)
        gtk_window_maximize(w->window);
    } else if (cmd == "close") {
      // May free the record behind `w` before it returns, as "destroy" does below, so nothing
      // after these branches uses `w`. The difference is that close() asks close_requested first
      // and "destroy" does not.
      close(target);
    } else if (cmd == "destroy") {
      gtk_widget_destroy(GTK_WIDGET(w->window));
    } else if (cmd == "show") {
      gtk_widget_show(GTK_WIDGET(w->window));
    } else if (cmd == "hide") {
      gtk_widget_hide(GTK_WIDGET(w->window));
    } else if (cmd == "set_focus") {
      gtk_window_present(w->window);
    } else if (cmd == "start_dragging") {
      // Repeats the press stored by on_view_button_press, so the window manager takes the move as
      // part of that press and ends it when the button is released.
      if (w->press_time != 0)
        gtk_window_begin_move_drag(
            w->window, static_cast<gint>(w->press_button ? w->press_button : 1),
            static_cast<gint>(w->press_x_root), static_cast<gint>(w->press_y_root), w->press_time);
    } else if (cmd == "set_theme") {
      // GTK has one preference for the whole program; the page draws its own colours.
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                   theme && *theme == "dark" ? TRUE : FALSE, nullptr);
    } else if (cmd == "is_maximized") {
      return w->maximized ? "true" : "false";
    } else if (cmd == "is_minimized") {
      return w->minimized ? "true" : "false";
    } else if (cmd == "is_visible") {
      return gtk_widget_get_visible(GTK_WIDGET(w->window)) ? "true" : "false";
    } else if (cmd == "is_focused") {
      return gtk_window_is_active(w->window) ? "true" : "false";
    } else if (cmd == "is_decorated") {
      return w->decorated ? "true" : "false";
    } else if (cmd == "is_resizable") {
      return w->resizable ? "true" : "false";
    } else if (cmd == "title") {
      const gchar* t = gtk_window_get_title(w->window);
      return json_string(t ? t : "");
    } else if (cmd == "scale_factor") {
      return std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(w->window)));
    } else if (cmd == "inner_size" || cmd == "outer_size") {
      int width = 0, height = 0;
      gtk_window_get_size(w->window, &width, &height);
      return "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
    } else {
      return std::nullopt;
    }
    return "null";
  });
  if (!answer)
    return InvokeResult(std::unexpected(std::string("the program is shutting down")));
  return *answer;
}

void DesktopShell::show_window(std::string_view label) {
  const std::string target(label);
  (void)impl_->on_main([this, target] {
    // The main window is left to the WindowEvents object, which decides how it comes back. Other
    // windows, and the main one before that object is set, are shown, restored and raised in turn,
    // so a hidden or minimized window ends up in front.
    if (target == kMainWindowLabel && impl_->events) {
      impl_->events->show_main_window();
    } else {
      show(target);
      unminimize(target);
      focus(target);
    }
    return true;
  });
}

void DesktopShell::hide_window(std::string_view label) {
  const std::string target(label);
  (void)impl_->on_main([this, target] {
    if (target == kMainWindowLabel && impl_->events)
      impl_->events->hide_main_window();
    else
      hide(target);
    return true;
  });
}

// Opens the log window, or brings the existing one forward with its size, title and page
// unchanged. The token is asked for inside the task, after the check for an existing window, so
// raising one leaves its present token in force.
std::expected<bool, std::string>
DesktopShell::open_window(std::string_view label, std::string_view url,
                          const records::Value& options,
                          const std::function<std::string()>& issue_token) {
  if (label != kInspectWindowLabel)
    return std::unexpected("only the `" + std::string(kInspectWindowLabel) +
                           "` window can be opened");
  WindowConfig config;
  config.label = std::string(label);
  const std::string* title = string_arg(options, "title");
  config.title = title ? *title : config.label;
  config.width = number_arg(options, "width").value_or(1000);
  config.height = number_arg(options, "height").value_or(700);
  config.min_width = number_arg(options, "minWidth");
  config.min_height = number_arg(options, "minHeight");
  config.decorations = bool_arg(options, "decorations").value_or(true);
  config.center = bool_arg(options, "center").value_or(false);
  config.visible = true;
  // Only the path of our own page: the window's address is our origin's.
  std::string page(url);
  // With our origin in front, "/logs" remains and is used. A bare "logs" or an address on another
  // origin does not begin with "/" after this step and becomes "/".
  if (page.starts_with(impl_->bridge->origin()))
    page.erase(0, impl_->bridge->origin().size());
  if (page.empty() || page.front() != '/')
    page = "/";
  // `issue_token` is captured by reference, which holds because on_main blocks this thread while
  // the task runs.
  auto created = impl_->on_main([this, config, page, &issue_token]() {
    Impl& d = *impl_;
    if (NativeWindow* existing = d.find(config.label)) {
      gtk_widget_show(GTK_WIDGET(existing->window));
      gtk_window_present(existing->window);
      return std::expected<void, std::string>();
    }
    auto made = d.create(config, d.bridge->context().default_window_icon, issue_token(), page);
    if (made)
      if (NativeWindow* w = d.find(config.label))
        gtk_window_present(w->window);
    return made;
  });
  if (!created)
    return std::unexpected(std::string("the program is shutting down"));
  if (!*created)
    return std::unexpected(created->error());
  return true;
}

// Reads the window map without a lock, as do show(), hide() and the other plain calls below, so
// they belong on the main thread; show_window and hide_window are the ones for other threads. An
// unknown label is ignored, or false here.
bool DesktopShell::has_window(std::string_view label) {
  return impl_->find(label) != nullptr;
}

void DesktopShell::show(std::string_view label) {
  if (NativeWindow* w = impl_->find(label))
    gtk_widget_show(GTK_WIDGET(w->window));
}

void DesktopShell::unminimize(std::string_view label) {
  if (NativeWindow* w = impl_->find(label))
    gtk_window_deiconify(w->window);
}

void DesktopShell::focus(std::string_view label) {
  if (NativeWindow* w = impl_->find(label))
    gtk_window_present(w->window);
}

void DesktopShell::hide(std::string_view label) {
  if (NativeWindow* w = impl_->find(label))
    gtk_widget_hide(GTK_WIDGET(w->window));
}

void DesktopShell::minimize(std::string_view label) {
  // A hidden window is shown minimized: a minimized window is one the taskbar can bring back.
  if (NativeWindow* w = impl_->find(label)) {
    // Asked for before the show, so that a hidden window comes up minimized instead of appearing
    // on the screen first.
    gtk_window_iconify(w->window);
    gtk_widget_show(GTK_WIDGET(w->window));
  }
}

void DesktopShell::close(std::string_view label) {
  NativeWindow* w = impl_->find(label);
  // gtk_widget_destroy sends no delete-event, so the question that on_delete would ask is asked
  // here.
  if (!w || impl_->close_requested(*w))
    return;
  gtk_widget_destroy(GTK_WIDGET(w->window));
}

void DesktopShell::emit(std::string_view event, std::string_view payload) {
  impl_->bridge->events().emit(event, payload);
}

// Needs both the icon and a host that displays it; with the icon alone a hidden window could not
// be brought back from the tray.
bool DesktopShell::tray_available() {
  return impl_->tray != nullptr && impl_->tray_host;
}

// Lets the tests drive the real windows with one JSON body: "action" chooses the step, "label" the
// window (the main one by default), and "item" carries a tray id, an address or a script,
// depending on the action. The handler keeps references to this shell and the bridge, so both must
// outlive the route.
void DesktopShell::add_test_routes(Bridge& bridge) {
  bridge.add_route(
      "POST", "test/window", [this, &bridge](std::string_view, const std::string& body) {
        auto v = records::parse_value(body);
        const std::string* action = v ? string_arg(*v, "action") : nullptr;
        if (!action)
          return RouteReply{400, "application/json", "{\"err\":\"invalid action\"}"};
        const std::string* named = string_arg(*v, "label");
        const std::string label = named ? *named : std::string(kMainWindowLabel);
        const std::string* item = string_arg(*v, "item");
        const std::string act = *action, tray_item = item ? *item : "";
        // Handled before on_main because call_and_wait blocks for its answer, and the main thread
        // should stay free to create the window meanwhile.
        if (act == "open-inspect") {
          // The way the main window's page opens the log window, through the facility's checks.
          const InvokeResult opened = bridge.call_and_wait(
              kMainWindowLabel, "plugin:webview|create_webview_window",
              R"({"options":{"label":"inspect","url":"/","title":"GridLune Inspect · Logs"}})");
          return opened ? RouteReply{200, "application/json", *opened}
                        : RouteReply{409, "application/json", json_string(opened.error())};
        }
        auto reply = impl_->on_main([this, act, label, tray_item]() -> RouteReply {
          Impl& d = *impl_;
          NativeWindow* w = d.find(label);
          records::Writer out;
          // A tray action needs no window, so it comes before the check that answers 404.
          if (act == "tray") {
            if (d.events)
              d.events->on_tray_menu_event(tray_item);
            return {200, "application/json", "{\"ok\":null}"};
          }
          if (!w)
            return {404, "application/json", "{\"err\":\"no such window\"}"};
          if (act == "navigate" || act == "script") {
            // What a hostile page would try: leave our origin, or open windows of its own.
            if (act == "navigate")
              webkit_web_view_load_uri(w->view, tray_item.c_str());
            else
              webkit_web_view_evaluate_javascript(w->view, tray_item.c_str(),
                                                  static_cast<gssize>(tray_item.size()), nullptr,
                                                  nullptr, nullptr, nullptr, nullptr);
            return {200, "application/json", "{\"ok\":null}"};
          }
          if (act == "close") {
            // Takes the same path as close(), but reports the decision. `w` may be freed by the
            // destroy and is not used after it.
            const bool prevented = d.close_requested(*w);
            if (!prevented)
              gtk_widget_destroy(GTK_WIDGET(w->window));
            return {200, "application/json",
                    std::string("{\"prevented\":") + (prevented ? "true" : "false") + "}"};
          }
          if (act == "state") {
            int width = 0, height = 0;
            gtk_window_get_size(w->window, &width, &height);
            const gchar* uri = webkit_web_view_get_uri(w->view);
            out.begin_object();
            out.key("visible");
            out.boolean(gtk_widget_get_visible(GTK_WIDGET(w->window)) != FALSE);
            out.key("loaded");
            out.boolean(w->loaded);
            out.key("decorated");
            out.boolean(gtk_window_get_decorated(w->window) != FALSE);
            out.key("width");
            out.number(static_cast<std::uint64_t>(std::max(0, width)));
            out.key("height");
            out.number(static_cast<std::uint64_t>(std::max(0, height)));
            out.key("uri");
            out.string(uri ? uri : "");
            out.key("tray");
            out.boolean(tray_available());
            out.key("windows");
            out.begin_array();
            for (const auto& [name, win] : d.windows)
              out.string(name);
            out.end_array();
            out.end_object();
            return {200, "application/json", out.take()};
          }
          if (act == "screenshot") {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
            // A window that was never realized has no GDK window, and a hidden one has nothing to
            // picture, so both give 409.
            if (!gdk || !gtk_widget_get_visible(GTK_WIDGET(w->window)))
              return {409, "application/json", "{\"err\":\"window not shown\"}"};
            GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk),
                                                         gdk_window_get_height(gdk));
            if (!shot)
              return {500, "application/json", "{\"err\":\"no picture\"}"};
            gchar* buffer = nullptr;
            gsize size = 0;
            GError* error = nullptr;
            const gboolean saved =
                gdk_pixbuf_save_to_buffer(shot, &buffer, &size, "png", &error, nullptr);
            g_object_unref(shot);
            g_clear_error(&error);
            if (!saved)
              return {500, "application/json", "{\"err\":\"no picture\"}"};
            // PNG data contains zero bytes, so the string is built with its length. The copy is
            // made before the GLib buffer is freed.
            std::string png(buffer, size);
            g_free(buffer);
            return {200, "image/png", std::move(png)};
          }
          return {400, "application/json", "{\"err\":\"invalid action\"}"};
        });
        if (!reply)
          return RouteReply{503, "application/json", "{\"err\":\"shutting down\"}"};
        return *reply;
      });
}

} // namespace gridlune::app
