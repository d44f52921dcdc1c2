// The desktop transport: a GTK window with a web view of the page.
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/thread.hpp"
#include "window_dialogs.hpp"

namespace shell {

namespace {

namespace fs = std::filesystem;

using DialogResult = std::expected<std::optional<fs::path>, std::string>;

// Whether the window is still there, for the callbacks queued for the GTK thread (a command's
// answer, an image's destination) that may run after it closed. Read and written on the GTK
// thread only; outlives the window.
struct Liveness {
  bool open = true;
};

struct WindowState {
  App* app = nullptr;
  // The page's files, each decoded once: WebKit does not decode a custom scheme's
  // Content-Encoding, so the window is handed the decoded bytes.
  std::optional<AssetCache> assets;
  WindowOptions options;
  std::shared_ptr<Liveness> live;
  std::optional<WindowDialogs> dialogs;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string error;
  // Each waits for the save dialog of one image; joined before the app is let go.
  std::vector<Thread> image_dialogs;
};

// The window being run; the scheme is registered once per process and finds it here.
WindowState* current = nullptr;

bool in_origin(std::string_view uri) {
  return uri.starts_with(window_origin) &&
         (uri.size() == window_origin.size() || uri[window_origin.size()] == '/');
}

// The response reads `bytes`, which hold `size` bytes of body.
void respond_bytes(WebKitURISchemeRequest* request, int status, const char* type, GBytes* bytes,
                   std::size_t size) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void respond(WebKitURISchemeRequest* request, int status, const char* type, std::string_view body) {
  respond_bytes(request, status, type, g_bytes_new(body.data(), body.size()), body.size());
}

// The rejection of a command that failed in the window itself (out of memory): it allocates
// nothing of ours, and its cause is kept as a command's is.
void respond_other(WebKitURISchemeRequest* request, std::string_view command) {
  if (current) current->app->failure_record()->keep(command, std::current_exception());
  respond(request, 400, "application/json", other_rejection_body());
}

// Bytes that WebKit reads where they are, not copied; `owner` keeps them and goes with them.
template <class Owner>
void respond_held(WebKitURISchemeRequest* request, int status, const char* type,
                  std::unique_ptr<Owner> owner, std::string_view body) {
  GBytes* bytes = g_bytes_new_with_free_func(
      body.data(), body.size(), [](gpointer p) { delete static_cast<Owner*>(p); }, owner.release());
  respond_bytes(request, status, type, bytes, body.size());
}

// An answer's text is handed to WebKit as it is, not copied. Then the page has it whole, and
// its delivery is told so.
void respond_answer(WebKitURISchemeRequest* request, BridgeAnswer answer) {
  auto body = std::make_unique<std::string>(std::move(answer.body.first));
  const std::string_view text = *body;
  respond_held(request, answer.status, "application/json", std::move(body), text);
  answer.body.delivery.delivered();
}

struct PendingAnswer {
  std::shared_ptr<Liveness> live;
  WebKitURISchemeRequest* request;
  BridgeAnswer answer;
  std::string command;
};

// Runs on the GTK thread: the worker never touches WebKit. A closed window drops the answer,
// its delivery unsaid. Out of memory for the answer's hand-over, the page gets "Other".
gboolean finish_answer(gpointer data) {
  std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
  if (pending->live->open) {
    try {
      respond_answer(pending->request, std::move(pending->answer));
    } catch (...) {
      respond_other(pending->request, pending->command);
    }
  }
  g_object_unref(pending->request);
  return G_SOURCE_REMOVE;
}

// The request's body, or nullopt once it is more than the bridge takes (read no further).
std::optional<std::string> request_body(WebKitURISchemeRequest* request) {
  std::string body;
  const std::unique_ptr<GInputStream, decltype(&g_object_unref)> in(
      webkit_uri_scheme_request_get_http_body(request), &g_object_unref);
  if (!in) return body;
  char buffer[65536];
  gssize n = 0;
  while ((n = g_input_stream_read(in.get(), buffer, sizeof buffer, nullptr, nullptr)) > 0) {
    body.append(buffer, static_cast<std::size_t>(n));
    if (bridge_body_too_large(body.size())) return std::nullopt;
  }
  return body;
}

void bridge(WindowState& state, WebKitURISchemeRequest* request, std::string_view path) {
  const auto body = request_body(request);
  if (!body) {
    respond(request, 413, "text/plain", "payload too large");
    return;
  }
  auto decoded = read_bridge_request(path, *body);
  if (!decoded) {
    respond_answer(request, std::move(decoded.error()));
    return;
  }
  Request call = std::move(*decoded);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  call.origin =
      page && in_origin(page) ? voluk::config::Origin::Local : voluk::config::Origin::Remote;
  std::string command = call.command;
  g_object_ref(request);
  // An answer in batches is joined here, on the command worker: the page takes it whole. When
  // the hand-over fails, the worker calls again with "Other".
  try {
    state.app->dispatch(std::move(call),
                        [live = state.live, request, command = std::move(command)](Answer answer) {
                          auto pending = std::make_unique<PendingAnswer>(
                              live, request, write_bridge_answer(std::move(answer)), command);
                          g_idle_add(finish_answer, pending.release());
                        });
  } catch (...) {
    g_object_unref(request);  // never queued
    throw;
  }
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!current || !in_origin(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::string_view target = uri.substr(window_origin.size());
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  constexpr std::string_view ipc = "/ipc/";
  if (target.starts_with(ipc) && method && std::string_view(method) == "POST") {
    // A failure here must not leave the GTK callback: the page gets "Other".
    const std::string_view command = target.substr(ipc.size());
    try {
      bridge(*current, request, command);
    } catch (...) {
      respond_other(request, command);
    }
    return;
  }
  try {
    auto served = current->assets->serve(target);
    if (!served) {
      respond(request, 404, "text/plain", "not found");
      return;
    }
    const std::string_view bytes = *served->body;
    respond_held(request, 200, served->content_type.c_str(),
                 std::make_unique<std::shared_ptr<const std::string>>(std::move(served->body)),
                 bytes);
  } catch (...) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "out of memory");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

// The chart's "save as image" opens a link to the PNG that the page drew, as a data: URL.
bool is_page_image(std::string_view uri) {
  return uri.starts_with("data:image/png;base64,");
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The page's own image becomes a download, whichever window the link names.
  const char* page = webkit_web_view_get_uri(view);
  if (uri && is_page_image(uri) && page && in_origin(page)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  // One window, one origin: new windows and navigation elsewhere (a dropped file, a link
  // to the web) are refused so the page is never replaced.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri || !in_origin(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// The destination the save dialog gave one image download, handed to the GTK thread.
struct ImageDestination {
  std::shared_ptr<Liveness> live;
  WebKitDownload* download;  // a reference of its own
  DialogResult chosen;
};

gboolean set_image_destination(gpointer data) {
  std::unique_ptr<ImageDestination> pending(static_cast<ImageDestination*>(data));
  if (pending->live->open && pending->chosen && *pending->chosen) {
    // The dialog has asked before replacing a file.
    webkit_download_set_allow_overwrite(pending->download, TRUE);
    webkit_download_set_destination(pending->download, (*pending->chosen)->c_str());
  } else {
    webkit_download_cancel(pending->download);
  }
  g_object_unref(pending->download);
  return G_SOURCE_REMOVE;
}

// Asks the app's save dialog where the image goes (the path it returns is admitted like any
// other). The dialog blocks whoever asks until the user answers, and is shown on the GTK
// thread, so the asking is done on a thread of its own.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!current || !view || view != current->view) {
    webkit_download_cancel(download);
    return TRUE;
  }
  SaveDialogOptions options;
  options.default_path = suggested ? suggested : "";
  options.filters.push_back({"PNG", {"png"}});
  g_object_ref(download);
  auto thread = start_thread(
      "image-dialog", large_stack,
      [app = current->app, live = current->live, download, options = std::move(options)] {
        // Whatever the dialog does, the download hears of it: chosen, or cancelled.
        DialogResult chosen = std::unexpected(std::string("no save dialog"));
        try {
          chosen = app->save_dialog(options);
        } catch (const std::exception&) {
        }
        g_idle_add(set_image_destination, new ImageDestination{live, download, std::move(chosen)});
      });
  if (!thread) {
    webkit_download_cancel(download);
    g_object_unref(download);
    return TRUE;
  }
  current->image_dialogs.push_back(std::move(*thread));
  return TRUE;
}

// Only the page's own images are downloaded; anything else that would become a download (a
// response the view cannot show, a link with a download name) is cancelled.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!current || !view || view != current->view || !uri || !is_page_image(uri)) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  const char* title = webkit_web_view_get_title(view);
  if (state->options.on_title && state->options.on_title(title ? title : "") && state->window) {
    gtk_widget_destroy(state->window);
  }
}

gboolean on_timeout(gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  state->error = "the window timed out";
  if (state->window) gtk_widget_destroy(state->window);
  return G_SOURCE_REMOVE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  state->window = nullptr;
  state->live->open = false;
  if (state->dialogs) state->dialogs->close();
  if (gtk_main_level() > 0) gtk_main_quit();
}

void register_scheme_once() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  const std::string scheme(window_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace

std::expected<void, std::string> run_window(App& app, const WindowOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("unable to open a window: no display"));
  }
  const auto& config = app.context().config;
  if (config.windows.empty()) return std::unexpected(std::string("no window is configured"));
  const auto& spec = config.windows.front();

  WindowState state;
  state.app = &app;
  state.assets.emplace(app.context().assets.assets);
  state.options = options;
  state.live = std::make_shared<Liveness>();
  current = &state;
  register_scheme_once();

  state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(state.window);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(spec.width), static_cast<int>(spec.height));
  gtk_window_set_resizable(window, spec.resizable);
  gtk_window_set_decorated(window, spec.decorated);
  const auto& icon = app.context().icon;
  GdkPixbuf* pixels =
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.size, icon.size,
                               icon.size * 4, nullptr, nullptr);
  gtk_window_set_icon(window, pixels);
  g_object_unref(pixels);

  state.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(state.view);
  webkit_settings_set_enable_developer_extras(settings, spec.devtools);
  webkit_settings_set_enable_javascript(settings, TRUE);
  g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
  g_signal_connect(state.view, "notify::title", G_CALLBACK(on_title), &state);
  g_signal_connect(state.window, "destroy", G_CALLBACK(on_destroy), &state);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state.view));
  state.dialogs.emplace(window);
  app.set_save_dialog(state.dialogs->save_dialog());
  gtk_widget_show_all(state.window);

  // The page can call nothing before it is loaded, and it is loaded only after setup.
  if (auto ready = app.run_setup(); !ready) {
    gtk_widget_destroy(state.window);
    app.set_save_dialog(nullptr);
    current = nullptr;
    return std::unexpected("setup failed: " + ready.error());
  }
  webkit_web_view_load_uri(state.view, (std::string(window_origin) + "/").c_str());

  guint timer = 0;
  if (options.timeout_seconds > 0) {
    timer = g_timeout_add_seconds(static_cast<guint>(options.timeout_seconds), on_timeout, &state);
  }
  gtk_main();
  if (timer && state.error.empty()) g_source_remove(timer);
  app.set_save_dialog(nullptr);
  // The window is gone, so every dialog they wait for has answered or will refuse.
  for (Thread& t : state.image_dialogs) t.join();
  current = nullptr;
  if (!state.error.empty()) return std::unexpected(state.error);
  return {};
}

}  // namespace shell
