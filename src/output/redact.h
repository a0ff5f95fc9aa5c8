#pragma once
#include <string>
#include <string_view>

namespace nuvemo::output {

// Masks account keys (nvk_… of 16 or more trailing characters, the shortest key the
// program accepts) and agent tokens (nvt_… of 20 or more) to their first eight characters
// plus "_REDACTED", and the credentials inside URLs (user:password@, api keys and tokens
// in the query) to "REDACTED".
std::string RedactLogBytes(std::string_view in);

// Control characters (C0, DEL and C1) written as visible escapes such as \x1b, so that
// text from a server cannot drive the terminal it is printed on.
std::string EscapeControls(std::string_view in);

// Text a server sent, fit to print: control characters escaped, secrets masked.
std::string SafeServerText(std::string_view in);

}  // namespace nuvemo::output
