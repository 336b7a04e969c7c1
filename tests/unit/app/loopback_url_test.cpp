/*
 * Checks which URLs count as pointing at this machine: http or https, with a host that is
 * localhost, [::1] or an address starting with 127, and an optional port and path.
 */
#include <gtest/gtest.h>

#include "app/backend.h"

namespace quelvora::app {
namespace {

TEST(LoopbackUrl, AcceptsOnlyLoopbackHosts) {
  struct Case {
    const char* url;
    bool accepted;
  } cases[] = {
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1:8080/v1", true},
      {"https://127.1.2.3/", true},
      {"http://localhost:9", true},
      {"http://[::1]:8080/v1", true},
      {"http://127.0.0.1", true},
      {"http://128.0.0.1:80", false},
      {"http://10.0.0.1:80", false},
      {"https://api.example.com/v1", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://user@evil.example:80/", false},
      {"http://127.0.0.1@evil.example/", false},
      {"http://localhost.evil.example/", false},
      {"ftp://127.0.0.1/", false},
      {"127.0.0.1:8080", false},
      {"http://[::2]:80/", false},
      {"http://[::1/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_loopback_url(c.url), c.accepted);
  }
}

}  // namespace
}  // namespace quelvora::app
