#pragma once
// The only way a command prints its result or its failure.
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "base/error.h"
#include "codec/value.h"
#include "output/cli_error.h"
#include "output/format.h"

namespace nuvemo::output {

struct Meta {
  int count = 0;
  std::string requestID;
  // A backend failure that a successful result went on without (key "cloudError").
  std::optional<CLIError> cloudError;
  // Written as an empty object rather than left out when all fields are empty.
  bool present = false;
  bool empty() const { return count == 0 && requestID.empty() && !cloudError; }
};

// An error's body in envelopes: type, code, message, hint and detail, empty ones left out.
codec::Value errorBody(const CLIError& e);

using TextRenderer = std::function<base::Status(std::ostream& out, const codec::Value& data)>;

class Writer {
 public:
  // `format` must already be resolved (never auto).
  Writer(Format format, std::ostream& out, std::ostream& err);
  // A writer on the process's standard streams, "auto" resolved against stdout.
  static Writer NewWriter(Format format);

  Writer& WithTextRenderer(TextRenderer renderer);
  Format format() const { return format_; }
  std::ostream& Stdout() const { return *out_; }
  std::ostream& Stderr() const { return *err_; }

  // Renders a success; returns the renderer's, encoder's or stream's error.
  // `data` is taken by value so that a result built for printing is moved, not copied.
  base::Status OK(codec::Value data, const Meta& meta = {}) const;
  // Renders a failure and returns the ExitError (as an error value) carrying its exit code.
  base::Error Err(const base::Error& err) const;

 private:
  Format format_;
  std::ostream* out_;
  std::ostream* err_;
  TextRenderer textRender_;
};

// The envelopes as values, for callers that need the exact bytes.
codec::Value successEnvelope(codec::Value data, const Meta& meta);
codec::Value errorEnvelope(const CLIError& e, const Meta& meta);
std::string encodeJSONEnvelope(const codec::Value& envelope);
std::string encodeYAMLEnvelope(const codec::Value& envelope);

}  // namespace nuvemo::output
