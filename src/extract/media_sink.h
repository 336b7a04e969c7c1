// Where the pictures stored in a DOCX file go, one after the other, as they are decompressed:
// the confined reader streams them to the app, which copies each to a file for OCR.
#pragma once

#include <string_view>

#include "common/result.h"

namespace quelvora::extract {

class MediaSink {
 public:
  virtual ~MediaSink() = default;
  // A picture begins; its copy gets `extension` (see media_copy_extension). A failure ends the
  // whole reading of the pictures with it.
  virtual Status begin(std::string_view extension) = 0;
  virtual Status write(std::string_view bytes) = 0;
  // The picture ended, whole or cut short (unreadable, or larger than the bound: not to be read).
  // False: read no further pictures.
  virtual Result<bool> end(bool whole) = 0;
};

}  // namespace quelvora::extract
