/*
 * Table-driven check of core::browser_origin. Each case pairs an Origin text with the verdict
 * expected: first the spellings that must be accepted, then the other spellings of the same or no
 * website that must be refused. One loop runs every case and names the failing text. Reading the
 * table against the header's rules shows where each refusal comes from, such as a default port,
 * upper case, a user part, a non-dotted IPv4 form or an IPv6 form that is not the shortest.
 */
#include "core/site_origin.h"

#include <string_view>

#include <gtest/gtest.h>

namespace {

// Each origin as a browser sends it, and other spellings a local process could send for the same or no
// website.
TEST(BrowserOriginTest, AcceptsOnlyTheFormABrowserSends) {
  // One row of the table: the text handed to browser_origin and whether it must come back true.
  struct Case {
    std::string_view origin;
    bool accepted;
  };
  const Case cases[] = {
      {"https://a.com", true},
      {"http://a.com", true},
      {"https://a.com:8443", true},
      {"https://a.com:80", true},
      {"http://a.com:443", true},
      {"http://localhost:3000", true},
      {"http://127.0.0.1:8000", true},
      {"http://0.0.0.0", true},
      {"https://sub.my_site-1.example", true},
      {"https://xn--bcher-kva.example", true},
      {"https://a.com.", true},
      {"http://[::1]:8080", true},
      {"http://[2001:db8::1]", true},
      {"http://[::]", true},
      {"http://[1:0:0:2::3]", true},
      {"http://[1:2:3:4:5:6:7:0]", true},
      {"http://[::ffff:c000:280]", true},

      {"https://a.com/", false},
      {"https://a.com/x", false},
      {"https://a.com?q", false},
      {"https://a.com#f", false},
      {"https://a.com:443", false},
      {"http://a.com:80", false},
      {"https://a.com:0443", false},
      {"https://a.com:", false},
      {"https://a.com:65536", false},
      {"https://a.com:x", false},
      {"https://A.com", false},
      {"https://a.COM", false},
      {"HTTPS://a.com", false},
      {"Https://a.com", false},
      {"https://user@a.com", false},
      {"https://user:pw@a.com", false},
      {"https://a%2ecom", false},
      {"https://b\xc3\xbc" "cher.example", false},
      {"https://a..com", false},
      {"https://.a.com", false},
      {"https://a com", false},
      {"https://a.com\\", false},
      {"https://", false},
      {"https://:8443", false},
      {"http://127.1", false},
      {"http://0x7f.0.0.1", false},
      {"http://127.000.0.1", false},
      {"http://256.0.0.1", false},
      {"http://127.0.0.1.", false},
      {"http://a.123", false},
      {"http://[::1]:80", false},
      {"http://[::1]/", false},
      {"http://[0:0:0:0:0:0:0:1]", false},
      {"http://[::0001]", false},
      {"http://[::A]", false},
      {"http://[2001:db8:0:0:1::1]", false},
      {"http://[1::2:0:0:3]", true},
      {"http://[1:0:0:2::3:4]", false},
      {"http://[1:2:3:4:5:6:7::]", false},
      {"http://[::ffff:192.0.2.128]", false},
      {"http://[::1", false},
      {"http://::1", false},
      {"null", false},
      {"", false},
      {"ftp://a.com", false},
      {"chrome-extension://abcdefghijklmnop", false},
      {" https://a.com", false},
  };
  // Streaming the origin into the expectation makes a failure name the text that was judged
  // wrongly, since all cases share this one line.
  for (const Case& c : cases) {
    EXPECT_EQ(core::browser_origin(c.origin), c.accepted) << c.origin;
  }
}

}  // namespace
