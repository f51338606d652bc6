#pragma once
// Heads shared by the benchmarks.
#include <string_view>

namespace bench_heads {

// A browser's GET with its cookies, 876 bytes.
inline constexpr std::string_view kBrowserGet =
    "GET /wiki/Hypertext_Transfer_Protocol?action=view&section=3 HTTP/1.1\r\n"
    "Host: en.wikipedia.org\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
    "Accept-Language: en-US,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Referer: https://www.google.com/\r\n"
    "Connection: keep-alive\r\n"
    "Cookie: WMF-Last-Access=27-Dec-2026; WMF-Last-Access-Global=27-Dec-2026; "
    "GeoIP=DE:BE:Berlin:52.52:13.40:v4; enwikimwuser-sessionId=5d2c6f1e9a8b7c3d4e5f; "
    "NetworkProbeLimit=0.001; enwikiUserName=Example_User; centralauth_User=Example_User; "
    "centralauth_Token=0123456789abcdef0123456789abcdef; centralauth_Session=fedcba9876543210fedcba9876543210\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "Sec-Fetch-Dest: document\r\n"
    "Sec-Fetch-Mode: navigate\r\n"
    "Sec-Fetch-Site: cross-site\r\n"
    "Sec-Fetch-User: ?1\r\n"
    "\r\n";

}  // namespace bench_heads
