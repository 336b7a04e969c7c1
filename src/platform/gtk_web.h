// Pieces of the window that concern the web view alone: the app scheme's responses, the
// navigation lock and the folder picker. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/host.h"
#include "platform/host_bridge.h"

namespace quelvora::platform::gtk {

inline constexpr const char* kScheme = "quelvora";
inline constexpr const char* kStartUri = "quelvora://app/index.html";

// Serves quelvora://app/<asset> from the embedded assets with the strict policy.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer unused);

// decide-policy: app pages load; user-clicked http/https/mailto/tel links go to the desktop's
// default handler; everything else is refused.
gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer unused);

// Shows the native folder/file picker and answers `responder` when it closes.
void open_picker(GtkWindow* parent, const DialogOptions& options, Responder responder);

}  // namespace quelvora::platform::gtk
