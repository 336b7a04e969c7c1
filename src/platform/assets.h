// The front end embedded in the executable (every file under ui/ but the npm tree, package files
// and tests), served by both hosts with the policy below.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quelvora::platform {

struct Asset {
  const unsigned char* data = nullptr;  // static storage; never freed
  std::size_t size = 0;
  std::string_view mime;  // with "; charset=utf-8" for text types
};

// `path` as in a request ("/", "/index.html", "lib/format.mjs"): the leading "/" is optional and
// "/" means "index.html". Only exact names match; nothing is read from disk.
std::optional<Asset> find_asset(std::string_view path);

std::string_view mime_type_for(std::string_view path);

inline constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'";

namespace detail {
// Filled by the generated source, sorted by path; ends with a {nullptr, nullptr, 0} entry.
struct EmbeddedFile {
  const char* path;
  const unsigned char* data;
  std::size_t size;
};
extern const EmbeddedFile kEmbeddedFiles[];
}  // namespace detail

}  // namespace quelvora::platform
