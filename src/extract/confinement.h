// The confinement of the text reader process: what a parser of untrusted bytes may still do once
// it is set up. Only the reader (quelvora-extract) links it.
#pragma once

#include <string>

#include "common/result.h"

namespace quelvora::extract {

// For good, in this order: no new privileges; where the kernel has Landlock, files may be opened
// for reading only beneath the parsers' data folders and the libraries; then a system-call filter
// refusing what no parser needs: starting programs or processes, sockets (the reader keeps only
// the one it was given), opening files for writing or changing any file, tracing, raising limits.
// Refused calls fail with EPERM or EACCES. Fails when the filter cannot be loaded.
Status confine_reader();

// Whether Landlock restricts this process's file access (after confine_reader).
bool landlock_in_force();

}  // namespace quelvora::extract
