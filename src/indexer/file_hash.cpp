/*
 * Computes a SHA-256 fingerprint of a regular file, from all its bytes when it is small and from
 * its two ends and its size when it is large. The path form opens the file and leaves the checks
 * and the hashing to the descriptor form, which reads at explicit offsets. An empty string stands
 * for no hash.
 */
#include "indexer/file_hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>

namespace quelvora::indexer {
namespace {

constexpr off_t kWholeFileLimit = 10 * 1024 * 1024;
constexpr std::size_t kChunk = 8192;
// Also the size of the buffer in read_once, so its `want` must not be larger.
constexpr std::size_t kEdge = 65536;

// Closes the descriptor when it goes out of scope. A copy would close it a second time, so keep it
// a single local.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string to_hex(const unsigned char* data, unsigned size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned i = 0; i < size; ++i) {
    // High half first: the byte 0xAF becomes "af".
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xF];
  }
  return out;
}

// One read of up to `want` bytes at `offset` (a short read is what the file gives); errors give
// nothing.
void read_once(int fd, off_t offset, std::size_t want, EVP_MD_CTX* ctx) {
  std::array<unsigned char, kEdge> buf;
  const ssize_t n = ::pread(fd, buf.data(), want, offset);
  if (n > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(n));
}

}  // namespace

// O_NOFOLLOW makes a symbolic link as the last part of the path give the empty hash.
std::string compute_file_hash(const std::string& path) {
  // O_NONBLOCK keeps a FIFO swapped in for the file from blocking the indexer.
  Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return "";
  return compute_file_hash(file.fd);
}

std::string compute_file_hash(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return "";

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return "";
  if (st.st_size <= kWholeFileLimit) {
    std::array<unsigned char, kChunk> buf;
    ssize_t n;
    off_t at = 0;
    while ((n = ::pread(fd, buf.data(), buf.size(), at)) > 0) {
      EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
      at += n;
    }
  } else {
    read_once(fd, 0, kEdge, ctx.get());
    // Above 10 MiB the two edges cannot overlap. For 20,971,520 bytes this reads from offset
    // 20,905,984, and the bytes between the edges do not enter the hash.
    read_once(fd, st.st_size - static_cast<off_t>(kEdge), kEdge, ctx.get());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return "";
  std::string hex = to_hex(digest, size);
  // Must use the same limit as the branch above, so that the suffix marks exactly the hashes made
  // from the edges.
  if (st.st_size > kWholeFileLimit) hex += "-" + std::to_string(st.st_size);
  return hex;
}

}  // namespace quelvora::indexer
