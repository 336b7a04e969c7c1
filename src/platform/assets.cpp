/*
 * Finds request paths in a table of files built into the executable. find_asset normalises the
 * path, scans the table for an equal name and adds the type mime_type_for picks by suffix; the
 * result points into the table's data.
 */
#include "platform/assets.h"

#include <cstring>

namespace quelvora::platform {

namespace {

struct MimeEntry {
  std::string_view extension;
  std::string_view mime;
};

constexpr MimeEntry kMimeTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
};

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  for (const auto& entry : kMimeTypes) {
    // The dot is part of the suffix, so "lib/format.mjs" does not match ".js" and the table order
    // does not matter. A bare ".js" has no name before it and falls through.
    if (path.size() > entry.extension.size() && path.ends_with(entry.extension)) return entry.mime;
  }
  return "application/octet-stream";
}

std::optional<Asset> find_asset(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  // The null path is the only stop, so the table must end with it.
  for (const detail::EmbeddedFile* f = detail::kEmbeddedFiles; f->path != nullptr; ++f) {
    if (path == f->path) return Asset{f->data, f->size, mime_type_for(path)};
  }
  return std::nullopt;
}

}  // namespace quelvora::platform
