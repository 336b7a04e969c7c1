#include "platform/gtk_opener.h"

#include <gio/gio.h>

#include "platform/glib_ptr.h"

namespace quelvora::platform {

namespace {

Error take_error(GError* raw) {
  GErrorPtr error(raw);
  return make_error(error ? error->message : "the default application could not be started");
}

// GIO's launch functions are thread-safe; they run on the command's worker thread so that the
// answer can carry their error, and no GTK object is touched.
class DesktopOpener final : public Opener {
 public:
  Status open(const std::string& path) override {
    GError* error = nullptr;
    // The URI escapes every character that could mean something else ("&", quotes, spaces).
    GCharsPtr uri(g_filename_to_uri(path.c_str(), nullptr, &error));
    if (!uri) return take_error(error);
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) return take_error(error);
    return {};
  }
};

}  // namespace

std::shared_ptr<Opener> make_desktop_opener() { return std::make_shared<DesktopOpener>(); }

}  // namespace quelvora::platform
