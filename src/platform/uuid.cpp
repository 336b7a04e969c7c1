/*
 * Fills 16 bytes from the kernel's random source, stamps the version and variant bits over them,
 * then writes them as hyphenated hex.
 */
#include "platform/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "platform/paths.h"

namespace quelvora::platform {

Result<std::string> new_uuid_v4() {
  std::uint8_t bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // A call may return fewer bytes than asked or be interrupted by a signal, so the loop resumes
    // at `got`.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(os_error_text(errno), errno);
    }
    got += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  // Keeps the low six random bits: 0xff becomes 0xbf.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    // Two digits a byte, so the groups are 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace quelvora::platform
