/*
 * Keeps a session as a JSON object inside a cookie: the dumped object is base64url-encoded without
 * padding, then a dot, then the base64url HMAC-SHA256 of that encoded text under the key. Decoding
 * checks the MAC in constant time before it decodes the payload, and any failure gives an empty
 * object. session_set_cookie builds the Set-Cookie value, and cookie_value picks one cookie out of
 * a Cookie header.
 */
#include "web/session.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/text.h"

namespace kv {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64url_encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each whole 3-byte group becomes 4 characters; the loop stops with 0, 1 or 2 bytes left, e.g. 5
  // bytes give one group, then i = 3 with two bytes left.
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // The tail gets no '=' padding: one byte makes 2 characters, two bytes make 3.
  if (i + 1 == data.size()) {
    const unsigned v = static_cast<unsigned char>(data[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (i + 2 == data.size()) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

bool base64url_decode(std::string_view text, std::string& out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // The encoder never makes a length of 4n+1, since a lone last character holds only 6 bits;
  // leftover tail bits under 8 are dropped unchecked.
  if (text.size() % 4 == 1) return false;
  out.clear();
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) return false;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return true;
}

// Returns the raw MAC bytes (32 for SHA-256), not text.
std::string sign(std::string_view payload, std::string_view key) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), mac, &length);
  return std::string(reinterpret_cast<const char*>(mac), length);
}

}  // namespace

std::string encode_session(const Json& session, std::string_view key) {
  // The replace handler puts a replacement character for invalid UTF-8 instead of throwing.
  const std::string payload = base64url_encode(session.dump(-1, ' ', false, Json::error_handler_t::replace));
  return payload + "." + base64url_encode(sign(payload, key));
}

Json decode_session(std::string_view cookie, std::string_view key) {
  const size_t dot = cookie.find('.');
  if (dot == std::string_view::npos) return Json::object();
  const std::string_view payload = cookie.substr(0, dot);
  std::string given;
  if (!base64url_decode(cookie.substr(dot + 1), given)) return Json::object();
  // The MAC covers the encoded payload text, so it is checked before that text is decoded.
  const std::string expected = sign(payload, key);
  // The size check comes first because CRYPTO_memcmp compares a fixed length.
  if (given.size() != expected.size() ||
      CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0) {
    return Json::object();
  }
  std::string json_text;
  if (!base64url_decode(payload, json_text)) return Json::object();
  // Parsing never throws; bad JSON or a non-object such as an array becomes an empty session.
  Json session = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  return session.is_object() ? session : Json::object();
}

std::string cookie_value(std::string_view header, std::string_view name) {
  // The first cookie with that name wins; none gives an empty string.
  for (const std::string& part : split(header, ';')) {
    const std::string item = trim_ascii(part);
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    if (std::string_view(item).substr(0, eq) == name) {
      std::string value = item.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return {};
}

std::string session_set_cookie(const Json& session, std::string_view key, bool secure) {
  std::string cookie(kSessionCookie);
  // An empty session clears the browser's cookie by expiring it at once.
  if (session.empty()) {
    cookie += "=; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0";
  } else {
    cookie += "=" + encode_session(session, key);
  }
  cookie += "; HttpOnly; Path=/; SameSite=Lax";
  if (secure) cookie += "; Secure";
  return cookie;
}

}  // namespace kv
