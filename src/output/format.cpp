#include "output/format.h"

#include <unistd.h>

#include <fmt/format.h>

#include "base/strings.h"

namespace nuvemo::output {

std::string formatName(Format f) {
  switch (f) {
    case Format::Auto: return "auto";
    case Format::Text: return "text";
    case Format::JSON: return "json";
    case Format::YAML: return "yaml";
  }
  return "auto";
}

base::Result<Format> ParseFormat(std::string_view s) {
  std::string v = base::toLower(base::trimSpace(s));
  if (v.empty() || v == "auto") return Format::Auto;
  if (v == "text") return Format::Text;
  if (v == "json") return Format::JSON;
  if (v == "yaml" || v == "yml") return Format::YAML;
  return base::fail(fmt::format("invalid --format value {} (want text|json|yaml)", base::goQuote(s)));
}

Format ResolveFormat(Format f, bool stdoutIsTerminal) {
  if (f != Format::Auto) return f;
  return stdoutIsTerminal ? Format::Text : Format::JSON;
}

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace nuvemo::output
