// The session cookie: a JSON object signed with HMAC-SHA256 so the browser can
// carry it but not alter it. The server keeps no session state of its own.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace kv {

inline constexpr std::string_view kSessionCookie = "session";

// What the frame needs to read and write session cookies.
struct SessionKeys {
  std::string secret_key;      // HMAC key (raw bytes)
  bool cookie_secure = false;  // send cookies with Secure
};

// "<base64url(json)>.<base64url(hmac)>".
std::string encode_session(const Json& session, std::string_view key);

// The session a cookie value carries; an empty object when the value is
// malformed, its signature does not verify, or it is not a JSON object.
Json decode_session(std::string_view cookie_value, std::string_view key);

// The value of one cookie in a Cookie header, or nothing.
std::string cookie_value(std::string_view cookie_header, std::string_view name);

// The Set-Cookie header for a session: HttpOnly, SameSite=Lax, Path=/, Secure
// when asked; no expiry (a browser-session cookie). An empty session clears
// the cookie.
std::string session_set_cookie(const Json& session, std::string_view key, bool secure);

}  // namespace kv
