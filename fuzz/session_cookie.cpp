// The session cookie as a browser sends it back: the Cookie header, the
// signature check and the payload behind it. Besides whatever a browser may
// send, the input is also signed with the server's key, so that the payload
// reader behind the signature check is reached as well.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "fuzz/targets.h"
#include "web/session.h"

namespace kv::fuzz {

namespace session_cookie_detail {

constexpr std::string_view kKey = "fuzz-signing-key";

std::string base64url(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : data) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 63];
  return out;
}

// A cookie value that carries `json_text` under a valid signature.
std::string signed_cookie(std::string_view json_text) {
  const std::string payload = base64url(json_text);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), kKey.data(), static_cast<int>(kKey.size()),
       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), mac, &length);
  return payload + "." + base64url({reinterpret_cast<const char*>(mac), length});
}

}  // namespace session_cookie_detail

int session_cookie(const uint8_t* data, size_t size) {
  using namespace session_cookie_detail;
  const std::string_view input = as_text(data, size);

  // Whatever a browser sends: a Cookie header, or the cookie value itself.
  const std::string value = cookie_value(input, kSessionCookie);
  expect(value.find(';') == std::string::npos, "a cookie value that runs into the next cookie");
  for (std::string_view candidate : {std::string_view(value), input}) {
    const Json session = decode_session(candidate, kKey);
    expect(session.is_object(), "a session that is not an object");
  }

  // Signed: the payload reads back as the JSON object it holds, else as the
  // empty session; and any change to the payload voids the signature.
  const std::string cookie = signed_cookie(input);
  const Json parsed = Json::parse(input, nullptr, /*allow_exceptions=*/false);
  const Json session = decode_session(cookie, kKey);
  if (parsed.is_object()) {
    expect(session.dump() == parsed.dump(), "a signed session does not read back");
  } else {
    expect(session == Json::object(), "a signed non-object gave a session");
  }
  if (cookie.find('.') > 0) {
    std::string tampered = cookie;
    tampered[0] = tampered[0] == 'A' ? 'B' : 'A';
    expect(decode_session(tampered, kKey) == Json::object(), "a changed payload kept its session");
  }
  expect(decode_session(cookie, "another-key") == Json::object(), "a session signed with another key");

  // What the server sends is one header value that reads back as the session.
  if (parsed.is_object()) {
    const std::string header = session_set_cookie(parsed, kKey, /*secure=*/true);
    expect(header.find_first_of("\r\n") == std::string::npos, "a Set-Cookie with a line break");
    const std::string sent = cookie_value(header, kSessionCookie);
    const Json back = decode_session(sent, kKey);
    expect(parsed.empty() ? back.empty() : back.dump() == parsed.dump(), "a sent session does not read back");
  }
  return 0;
}

}  // namespace kv::fuzz

KV_FUZZ_ENTRY(session_cookie)
