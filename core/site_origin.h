#pragma once

// Whether an Origin header is a website's origin written as a browser writes it. A website's
// connection, its waiting request and its tokens are kept under its Origin text and compared byte for
// byte; that comparison names one website for one text only when every other spelling of the same
// origin is refused. Pure functions: thread-safe.

#include <string_view>

namespace core {

// True for "http://" or "https://" (lower case), a host, and a port only when it is not the scheme's
// default (80, 443): decimal without leading zeros, at most 65535. Nothing else: no user, no path, no
// trailing '/', query or fragment. The host is one of
//   - a name of lower-case ASCII letters, digits, '-', '_' and '.' whose labels are not empty (one
//     trailing '.' allowed), and whose last label is not a number (a browser reads such a host as an IPv4
//     address and writes it in dotted decimal);
//   - an IPv4 address in dotted decimal, four numbers of 0 to 255 without leading zeros;
//   - an IPv6 address in brackets, in its shortest form: lower-case hex without leading zeros, the first
//     longest run of two or more zero groups written "::", no dotted part.
// Upper case, percent-escapes, other characters and every other form give false, as does "null".
[[nodiscard]] bool browser_origin(std::string_view origin);

}  // namespace core
