// The shell's own operations the page may call; everything else is refused.
#include "shell/gtk/window.hpp"

#include "shell/version.hpp"
#include "util/base64.hpp"

#include <memory>

namespace vx::gtk {
namespace {

// Limits the base64 text, not the image: 16,777,216 characters decode to about 12 MiB.
constexpr std::size_t kMaxIcon = 16u << 20;
constexpr std::size_t kMaxFilters = 32;

// A missing theme counts as null. Null and "light" have the same effect, since the setting is just
// whether dark is preferred.
void set_theme(const Json& args, const shell::Resolver& resolver) {
  const Json& theme = args.contains("theme") ? args["theme"] : Json(nullptr);
  if (!theme.is_null() && theme != "dark" && theme != "light") {
    return resolver.reject("invalid theme: expected \"dark\", \"light\" or null");
  }
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", theme == "dark", nullptr);
  resolver.resolve(Json(nullptr));
}

void set_icon(Desktop& d, const Json& args, const shell::Resolver& resolver) {
  auto it = args.find("png");
  // The checks run left to right: get_ref throws on a value that is not a string, so the type is
  // tested first, and the length is tested before any decoding.
  if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().size() > kMaxIcon) {
    return resolver.reject("invalid icon: expected `png` as base64 text");
  }
  auto png = base64_decode(it->get_ref<const std::string&>());
  if (!png || !set_window_icon(d, *png)) return resolver.reject("invalid icon: not a PNG image");
  resolver.resolve(Json(nullptr));
}

// Carries the call across the time the dialog is open. It is allocated in save_dialog and freed by
// save_response.
struct SaveRequest {
  Desktop* desktop;
  shell::Resolver resolver;
};

// Takes ownership of the request and drops the dialog's reference. Cancelling is not an error: the
// page gets null. On acceptance the path is granted before the answer goes out, so the page cannot
// use it ahead of its grant.
void save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<SaveRequest> request(static_cast<SaveRequest*>(data));
  Json answer(nullptr);
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      request->desktop->shell.save_grants().grant(path);
      answer = path;
      g_free(path);
    }
  }
  request->resolver.resolve(answer);
  g_object_unref(dialog);
}

// Returns while the dialog is still open; the resolver is answered later from save_response, so
// nothing here may resolve it.
void save_dialog(Desktop& d, const Json& args, const shell::Resolver& resolver) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, d.window, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                              nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (auto p = args.find("defaultPath"); p != args.end() && p->is_string()) {
    const std::string& path = p->get_ref<const std::string&>();
    // "/tmp/a.txt" opens the folder "/tmp" with the name "a.txt"; a bare "a.txt" sets the name and
    // leaves the folder to GTK.
    if (path.find('/') != std::string::npos) {
      gchar* dir = g_path_get_dirname(path.c_str());
      gchar* base = g_path_get_basename(path.c_str());
      gtk_file_chooser_set_current_folder(fc, dir);
      gtk_file_chooser_set_current_name(fc, base);
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_current_name(fc, path.c_str());
    }
  }
  if (auto f = args.find("filters"); f != args.end() && f->is_array()) {
    std::size_t count = 0;
    for (const Json& filter : *f) {
      // Malformed entries count towards the limit too. The object test must come before value(),
      // which throws on other types.
      if (++count > kMaxFilters || !filter.is_object() || !filter.value("name", Json()).is_string()) continue;
      GtkFileFilter* ff = gtk_file_filter_new();
      gtk_file_filter_set_name(ff, filter["name"].get_ref<const std::string&>().c_str());
      for (const Json& ext : filter.value("extensions", Json::array())) {
        if (ext.is_string()) gtk_file_filter_add_pattern(ff, ("*." + ext.get<std::string>()).c_str());
      }
      // The chooser takes over the new filter's floating reference, so it is not released here.
      gtk_file_chooser_add_filter(fc, ff);
    }
  }
  auto* request = new SaveRequest{&d, resolver};
  g_signal_connect(chooser, "response", G_CALLBACK(save_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace

void shell_operation(Desktop& d, const std::string& op, const Json& args, const shell::Resolver& resolver) {
  if (op == "shell:app_version") return resolver.resolve(Json(shell::kAppVersion));
  if (op == "shell:set_theme") return set_theme(args, resolver);
  if (op == "shell:set_icon") return set_icon(d, args, resolver);
  if (op == "shell:save_dialog") return save_dialog(d, args, resolver);
  if (op == "shell:update_check") return d.updater.check(args, resolver);
  if (op == "shell:update_install") return d.updater.install(resolver);
  if (op == "shell:restart") {
    // After the normal exit path, the program starts again (see run_desktop_shell).
    d.restart = true;
    resolver.resolve(Json(nullptr));
    // The window's destroy handler ends gtk_main, and d.restart is read after that, so the flag
    // has to be set before the close.
    gtk_window_close(d.window);
    return;
  }
  resolver.reject("shell operation " + op + " is not allowed");
}

} // namespace vx::gtk
