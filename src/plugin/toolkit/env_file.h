#pragma once
// The env file that carries a host's Nuvemo credentials: four comment lines and the
// three variables, raw values, one line feed each.
#include <string>
#include <string_view>

#include "base/error.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

// The three variable lines alone; values holding CR, LF or NUL, which would forge extra
// lines, are refused.
base::Result<std::string> envVariableLines(const WriteParams& params);
// The comment header and the three lines; refuses the same values.
base::Result<std::string> buildEnvFileBody(const Platform& platform, const WriteParams& params);
// Writes an env file with bits 0600 (a plain error on failure). One kept as a symbolic
// link (dotfiles in a repository) stays a link and its target is written; a dangling
// link or a loop is refused (see settingsTarget).
base::Status writeEnvFile(const std::string& path, std::string_view body);
// Takes an env file out with any "-bak" copy of it, since both hold a token; a linked
// one is emptied instead, so the link the user keeps stays. Whether anything was there;
// errors are IOErr "remove-env".
base::Result<bool> removeEnvFile(const std::string& path);

// The plan of a host whose configuration is the env file alone: the file's time and size
// when it exists (WillReplace), else WillCreate; the preview gains the agent placeholders.
// A linked env file that cannot be written through is refused (see checkEnvFileTarget).
base::Result<WritePlan> envFilePlan(const Platform& platform, const std::string& envPath, codec::Value preview);
// Before the backend is asked: a linked env file must lead to a regular file (a dangling
// link or a loop is refused, see settingsTarget).
base::Status checkEnvFileTarget(const std::string& envPath);
// "verify" fails unless the env file carries a Nuvemo agent token.
base::Status verifyEnvFileToken(const std::string& envPath);

}  // namespace nuvemo::plugin
