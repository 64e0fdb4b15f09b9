/*
 * Creates the window and web view, serves the embedded page over its own scheme and carries
 * messages both ways. Inbound text reaches script_message, which checks origin and nonce before
 * passing it to handle_page_message. Outbound messages wait in the core's queue until its wake
 * callback starts a timer for drain, which sends one batch as a script call. The delivering flag
 * links the two directions: it is set when a batch leaves and cleared by the page's confirmation,
 * a failed delivery or a new document. create_window must succeed before load_page is called.
 */
#include "shell/gtk/window.hpp"

#include "platform/platform.hpp"
#include "shell/assets.hpp"
#include "shell/message.hpp"
#include "shell/origin.hpp"
#include "util/base64.hpp"

#include <cstdio>

namespace vx::gtk {
namespace {

// Measured on the whole text, nonce included: 268,435,456 bytes.
constexpr std::size_t kMaxMessage = 256u << 20;
// Names the directories for web data and cache, so changing it leaves the page's stored data
// behind in the old place.
constexpr const char* kIdentifier = "com.brevindal.vantrix-rn";

// A null URI, as a view has before its first load, and one without a readable origin are both
// refused.
bool allowed(const Desktop& d, const char* uri) {
  auto origin = uri ? shell::url_origin(uri) : std::nullopt;
  return origin && d.allowed_origins.count(*origin);
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = shell::serve_asset(path ? path : "");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "damaged asset");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Read before the move below, which leaves the source string's content unspecified.
  gsize size = asset->body.size();
  auto* body = new std::string(std::move(asset->body));
  // The bytes are not copied: GBytes points into the heap string and deletes it with its last
  // reference, which may be after this function has returned.
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // A string_view need not end in a null character, so the C call gets a std::string copy.
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Navigation only within the page's own origin; no new windows.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto& d = *static_cast<Desktop*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!allowed(d, uri)) {
      std::fprintf(stderr, "vantrix: refused navigation away from the page\n");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // FALSE leaves the decision to WebKit's default handling; this covers permitted navigations and
  // the response decisions not examined above.
  return FALSE;
}

// Serves both as a one-shot timer callback and as a plain call; the return value matters just to
// the timer.
gboolean drain(gpointer data);

// Receives all text the page posts: either a confirmation, which releases the next batch, or a
// call for the core. Whatever fails a check is dropped without an answer, since no call id has
// been read yet.
void script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& d = *static_cast<Desktop*>(data);
  if (!allowed(d, webkit_web_view_get_uri(d.view))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string_view message(text);
  // "<nonce>\n<message>": only the top frame's carrier knows the nonce.
  if (message.size() <= kMaxMessage && message.size() > d.nonce.size() && message.starts_with(d.nonce) &&
      message[d.nonce.size()] == '\n') {
    auto body = message.substr(d.nonce.size() + 1);
    if (body == shell::kBatchTaken) {
      // Cleared first, or drain would return at once and the queue would stall.
      d.delivering = false;
      drain(data);
    } else {
      handle_page_message(d, body);
    }
  }
  // message and body are views into this text, so it is freed after they have been handled.
  g_free(text);
}

// A batch that found no carrier in the document (between two loads) waits for no confirmation.
void delivered(GObject* view, GAsyncResult* result, gpointer data) {
  // Null when the script failed, which counts as not taken.
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  bool taken = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (taken) return;
  static_cast<Desktop*>(data)->delivering = false;
  drain(data);
}

// One script call per drain, carrying a batch of bounded size; the next batch is taken only
// once the page says it took this one, so a busy page leaves the core's queue to fill and
// hold its sources.
gboolean drain(gpointer data) {
  auto& d = *static_cast<Desktop*>(data);
  // A timer can fire while a batch is unconfirmed. Its messages stay queued, and whichever event
  // clears the flag calls drain again.
  if (d.delivering) return G_SOURCE_REMOVE;
  std::vector<std::string> batch;
  if (!d.shell.out().drain(batch, shell::kDeliveryBytes)) return G_SOURCE_REMOVE;
  if (!allowed(d, webkit_web_view_get_uri(d.view))) {
    while (d.shell.out().drain(batch)) batch.clear();  // not our page: it gets nothing
    return G_SOURCE_REMOVE;
  }
  // Without a carrier the script evaluates to false, which delivered reads as a batch not taken.
  std::string script = shell::join_batch(batch, "window.__vxDeliver?window.__vxDeliver([", "]):false;");
  d.delivering = true;
  webkit_web_view_evaluate_javascript(d.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, delivered, &d);
  return G_SOURCE_REMOVE;
}

// A new document has its own carrier: what the last one did not confirm is gone with it.
void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Earlier load events still belong to the old document; from the commit on, scripts run in the
  // new one.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  static_cast<Desktop*>(data)->delivering = false;
  drain(data);
}

// Builds the script that gives each top-frame document its carrier. post prefixes the nonce and a
// newline, as script_message expects. Until receive is set, batches go to pending and are
// confirmed here. Once it is set, this script confirms nothing, so the receiver must post the
// confirmation itself or delivery stops until the next load. Both window properties are defined
// without writable, so page code cannot reassign them.
std::string carrier_script(const Desktop& d) {
  std::string nonce, taken;
  // Written as quoted JSON strings, which are valid script literals when inserted below.
  append_json_string(nonce, d.nonce);
  append_json_string(taken, shell::kBatchTaken);
  return "(() => {"
         " const h = window.webkit.messageHandlers.vx, n = " + nonce + ";"
         " const c = { post: (t) => h.postMessage(n + '\\n' + t), receive: null, pending: [] };"
         " Object.defineProperty(window, '__vxCarrier', { value: c });"
         " const taken = " + taken + ";"
         // Kept for the page's bridge, which has not started yet: the next batch may come.
         " Object.defineProperty(window, '__vxDeliver', { value: (b) => { if (c.receive) c.receive(b);"
         " else { c.pending.push(b); c.post(taken); } return true; } });"
         "})();";
}

WebKitWebContext* make_context() {
  std::string data = std::string(g_get_user_data_dir()) + "/" + kIdentifier + "/webview";
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + kIdentifier + "/webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(context, kScheme, serve_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Without these the scheme is bypassed for top-level loads, and module scripts,
  // local storage and the secure-context APIs do not work.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return context;
}

// The icon is optional: a missing or undecodable logo leaves the window without one and does not
// stop start-up.
void set_default_icon(Desktop& d) {
  const shell::Asset* logo = shell::find_asset("/logo.png");
  if (!logo) return;
  if (auto png = shell::decode_asset(*logo)) set_window_icon(d, *png);
}

} // namespace

bool set_window_icon(Desktop& d, std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return false;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // The loader must be closed even after a failed write, so close stands before "&& ok" and is not
  // short-circuited.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) gtk_window_set_icon(d.window, pixbuf);
  // The loader owns the pixbuf and the window holds its own reference by now. Afterwards the
  // pointer is compared with null and not dereferenced.
  g_object_unref(loader);
  return pixbuf != nullptr;
}

// The order matters: the nonce exists before carrier_script embeds it, the window before its icon
// is set, and the context and content manager before the view, which accepts them at construction
// alone. Signals and the wake callback are in place before load_page starts the page.
bool create_window(Desktop& d, std::string& error) {
  // 18 bytes encode to exactly 24 base64 characters, with no padding.
  std::string raw(18, '\0');
  platform::random_bytes(raw.data(), raw.size());
  d.nonce = base64url_encode(raw);
  d.allowed_origins = {kAppOrigin};
  d.start_url = std::string(kAppOrigin) + "/" + d.config.window.page;
#ifdef VX_DEBUG_BUILD
  // Debug builds only: the page from the development server (vite on port 1420).
  if (platform::env("VANTRIX_DEV_SERVER")) {
    // Added beside the app origin, which stays allowed.
    d.allowed_origins.insert(kDevOrigin);
    d.start_url = std::string(kDevOrigin) + "/";
  }
#endif
  d.trace = platform::env("VANTRIX_TRACE_BRIDGE").has_value();

  d.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (!d.window) {
    error = "cannot create the main window";
    return false;
  }
  const auto& w = d.config.window;
  gtk_window_set_title(d.window, w.title.c_str());
  gtk_window_set_default_size(d.window, w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(d.window, nullptr, &hints, GDK_HINT_MIN_SIZE);

  GtkCssProvider* css = gtk_css_provider_new();
  // With the default colours this gives rgb(20,23,28). The web view gets the same colour below, so
  // the two match until the page paints.
  std::string rule = "window { background-color: rgb(" + std::to_string(w.red) + "," + std::to_string(w.green) +
                     "," + std::to_string(w.blue) + "); }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  set_default_icon(d);

  WebKitWebContext* context = make_context();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no message can arrive without a receiver.
  g_signal_connect(content, "script-message-received::vx", G_CALLBACK(script_message), &d);
  if (!webkit_user_content_manager_register_script_message_handler(content, "vx")) {
    error = "cannot register the page's message handler";
    return false;
  }
  std::string carrier = carrier_script(d);
  WebKitUserScript* script = webkit_user_script_new(carrier.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  d.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  // GdkRGBA channels run from 0 to 1, so 20 becomes about 0.078.
  GdkRGBA background{w.red / 255.0, w.green / 255.0, w.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(d.view, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(d.view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifdef VX_DEBUG_BUILD
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  g_signal_connect(d.view, "decide-policy", G_CALLBACK(decide_policy), &d);
  g_signal_connect(d.view, "load-changed", G_CALLBACK(load_changed), &d);
  gtk_container_add(GTK_CONTAINER(d.window), GTK_WIDGET(d.view));

  // The callback just starts a timer, which GLib allows from any thread; drain then runs on the
  // main loop, where GTK and WebKit calls belong. The delay lets messages gather into one batch.
  // It captures d by reference, so d must outlive the callback or the callback must be cleared
  // first.
  d.shell.out().set_wake([&d] {
    g_timeout_add(static_cast<guint>(shell::kDeliveryWindow.count()), drain, &d);
  });
  return true;
}

// run_desktop_shell calls this after app_setup_hook, so the core is set up before the page can
// send its first command.
void load_page(Desktop& d) {
  webkit_web_view_load_uri(d.view, d.start_url.c_str());
  gtk_widget_show_all(GTK_WIDGET(d.window));
  gtk_window_present(d.window);
}

} // namespace vx::gtk
