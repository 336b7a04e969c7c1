// Running ImageMagick on what it is meant to read and nothing else: every input names its coder
// ("pdf:", "png:", "jpeg:" ...), and every run is confined by a policy of the application's own
// (written into the private temporary folder and named by MAGICK_CONFIGURE_PATH) that allows the
// few coders the indexer uses and no delegate but Ghostscript, which the PDF coder renders with.
// ImageMagick also applies the installed system policy; where both speak, the stricter holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/process.h"

namespace quelvora::indexer {

// The installed ImageMagick: version 7's "magick" (run with "convert" or "identify" first), else
// version 6's "convert" and "identify"; absolute paths, empty for a program not installed.
struct ImageMagickPrograms {
  std::string magick;
  std::string convert;
  std::string identify;
};

// Found once in /usr/bin and /usr/local/bin, never on PATH.
const ImageMagickPrograms& installed_imagemagick();

// The command running ImageMagick's `tool` ("convert" or "identify") with `args`, under the
// application's policy; fails when the policy cannot be written (ImageMagick then does not run).
// An ImageMagick that is not installed gives a command that cannot start.
Result<platform::Command> imagemagick_command(const ImageMagickPrograms& programs,
                                              std::string_view tool, std::vector<std::string> args);

// The application's policy file's folder, inside the private temporary folder.
inline constexpr const char* kPolicyFolderName = "imagemagick-policy";

// What the application's policy says, as written to policy.xml.
std::string imagemagick_policy_xml();

// Whether ImageMagick, under both policies, may read PDF. Asked once per program (a run on a
// one-line PDF in the private folder); an ImageMagick that cannot start counts as allowed, so its
// run reports why.
bool imagemagick_reads_pdf(const ImageMagickPrograms& programs);

// The ImageMagick coder of a picture by its first bytes ("png", "jpeg", "gif", "tiff", "bmp",
// "webp", "pnm", "jp2"); empty for anything else, which is never handed to ImageMagick.
std::string picture_coder(std::string_view head);

// True when the bytes begin as a PDF does ("%PDF-").
bool begins_as_pdf(std::string_view head);

}  // namespace quelvora::indexer
