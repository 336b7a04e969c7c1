// The content hash stored with each indexed file.
#pragma once

#include <string>

namespace quelvora::indexer {

// Empty for an unopenable or empty file; SHA-256 hex of the whole file up to 10 MiB; above that the
// SHA-256 hex of the first and last 64 KiB followed by "-" and the size.
std::string compute_file_hash(const std::string& path);
// The same through an open descriptor, read at explicit offsets (its position is not used).
std::string compute_file_hash(int fd);

}  // namespace quelvora::indexer
