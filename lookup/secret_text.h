// Failure texts that may carry an access key on their way to an answer or the
// log: the order API's key and the catalogue gateway's. A service may repeat
// the key back in its message, and a configured address may hold it, each in
// a spelling of its own; every one of them leaves as "***".
#pragma once

#include <string>
#include <string_view>

namespace kv {

// `text` with every spelling of `secret` in it written "***". A byte of the
// secret may stand as itself, as a percent escape with upper- or lower-case
// hex digits, as a JSON escape (\" \\ \/ \n \u0041 ...) or as an HTML
// character reference (&amp; &#38; &#x26; ...), each byte on its own, so any
// mix of them matches; a run of blanks in the secret matches any run of
// blanks, '+' or their escapes, so a text whose blanks were collapsed or
// form-encoded matches too. Blanks around the secret do not count. An empty
// secret (or one of blanks only) changes nothing.
std::string mask_secret(std::string_view text, std::string_view secret);

// An address as messages may show it: the password of its user part as
// "***", and every spelling of `secret` in the rest masked.
std::string shown_address(std::string_view url, std::string_view secret);

// `text` cut to at most `max_bytes` bytes, followed by "…" where it was cut;
// the cut never falls inside a UTF-8 character or inside a "***" mark.
// Mask first, then cut: a key cut in two no longer matches its mask.
std::string cut_masked_text(std::string text, size_t max_bytes);

}  // namespace kv
