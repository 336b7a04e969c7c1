// The app's own data files (the library's state file, the extraction log and its journal, the
// debug store, transcripts): opened without following a link and without waiting on a FIFO or a
// device, taken only when they are regular files, read with a bound that fits what they hold,
// and written only through platform/durable_file.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace quelvora::platform {

// Added to every open of an own file.
inline constexpr int kOwnFileFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens `path` with `flags` (O_RDONLY, O_RDWR | O_CREAT | O_APPEND, ...) and kOwnFileFlags.
// Anything but a regular file is refused: a folder with the system's "Is a directory", a link,
// FIFO, socket or device with "Not a regular file (a FIFO)" and the like. A missing file
// is_absent().
Result<UniqueFd> open_own_file(const std::string& path, int flags = O_RDONLY, mode_t mode = 0600);

// True for the error of a file that is not there at all.
bool is_absent(const Error& error);
// True for the error of an entry that is there but is no regular file.
bool is_not_regular(const Error& error);

// The whole file when it holds at most `max_bytes`; "Larger than {max_bytes} bytes" (EFBIG) when
// it holds more, found before it is read, or while it is read when it grows meanwhile.
Result<std::string> read_own_file(const std::string& path, std::size_t max_bytes);

// Removes the regular files of `folder` whose names `is_leftover` accepts (never a link or a
// folder, and never below it); a missing folder is left missing. Gives the number removed.
std::size_t remove_leftovers(const std::string& folder,
                             const std::function<bool(std::string_view)>& is_leftover);

}  // namespace quelvora::platform
