// Owners for what GLib hands over with its ownership ("transfer full"): a reference to a GObject,
// a GError, a g_malloc'd buffer. Each is dropped on every way out of its scope.
#pragma once

#include <glib-object.h>

#include <memory>

namespace quelvora::platform {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

// A reference the caller owns. Never a floating one (a new widget): its container sinks that,
// and an unref here would drop the container's reference.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

using GCharsPtr = std::unique_ptr<char, GFree>;

}  // namespace quelvora::platform
