// User data as a notification shows it: on one line, and with nothing in it that a chat or
// push client turns into a link, so a sign-up cannot forge a line or plant a phishing link in
// the administrator's channel.
#pragma once

#include <string>
#include <string_view>

namespace corvane::notify {

// `text` with every line separator, control character and directional control (C0, DEL, C1
// with NEL, U+2028, U+2029, the bidirectional marks, embeddings, overrides and isolates) as one
// space and every malformed UTF-8 byte as U+FFFD; then defanged: a dot between two letters or
// digits becomes "[.]" (any non-ASCII character counts as a letter: international names are
// linked too), "http://" and "https://" become "hxxp://" and "hxxps://" in the letter case typed,
// and any other scheme's "://" becomes "[:]//".
std::string Defang(std::string_view text);

}  // namespace corvane::notify
