#include "platform/gtk_opener.h"

#include <gio/gio.h>

namespace quelvora::platform {

namespace {

struct GFreeChars {
  void operator()(gchar* p) const { g_free(p); }
};

Error take_error(GError* error) {
  Error e = make_error(error ? error->message : "the default application could not be started");
  if (error) g_error_free(error);
  return e;
}

// GIO's launch functions are thread-safe; they run on the command's worker thread so that the
// answer can carry their error, and no GTK object is touched.
class DesktopOpener final : public Opener {
 public:
  Status open(const std::string& path) override {
    GError* error = nullptr;
    // The URI escapes every character that could mean something else ("&", quotes, spaces).
    std::unique_ptr<gchar, GFreeChars> uri(g_filename_to_uri(path.c_str(), nullptr, &error));
    if (!uri) return take_error(error);
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) return take_error(error);
    return {};
  }
};

}  // namespace

std::shared_ptr<Opener> make_desktop_opener() { return std::make_shared<DesktopOpener>(); }

}  // namespace quelvora::platform
