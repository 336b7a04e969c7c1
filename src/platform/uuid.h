// Random identifiers from the operating system's random source.
#pragma once

#include <string>

#include "common/result.h"

namespace quelvora::platform {

// A new version 4 UUID in its 36-character hyphenated lower-case form. Fails only when the
// system's random source cannot be read.
Result<std::string> new_uuid_v4();

}  // namespace quelvora::platform
