#include "output/writer.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "codec/json.h"
#include "codec/yaml.h"
#include "output/redact.h"

namespace nuvemo::output {

namespace {

codec::Value metaValue(const Meta& meta) {
  if (meta.empty() && !meta.present) return codec::Value();
  return codec::RecordBuilder()
      .tagged("count", meta.count, true)
      .tagged("requestId", meta.requestID, true)
      .tagged("cloudError", meta.cloudError ? errorBody(*meta.cloudError) : codec::Value(), true)
      .build();
}

base::Status writeAll(std::ostream& os, const std::string& bytes) {
  os.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  os.flush();
  if (!os) {
    os.clear();
    return base::fail("write failed");
  }
  return {};
}

}  // namespace

codec::Value successEnvelope(codec::Value data, const Meta& meta) {
  return codec::RecordBuilder()
      .tagged("ok", true)
      .tagged("data", std::move(data))
      .tagged("meta", metaValue(meta), true)
      .build();
}

codec::Value errorBody(const CLIError& e) {
  codec::Value detail = e.detail;
  if (detail.isObject() && detail.asObject().empty()) detail = codec::Value();
  return codec::RecordBuilder()
      .tagged("type", e.type)
      .tagged("code", e.code, true)
      .tagged("message", e.message)
      .tagged("hint", e.hint, true)
      .tagged("detail", detail, true)
      .build();
}

codec::Value errorEnvelope(const CLIError& e, const Meta& meta) {
  return codec::RecordBuilder()
      .tagged("ok", false)
      .tagged("error", errorBody(e))
      .tagged("meta", metaValue(meta), true)
      .build();
}

std::string encodeJSONEnvelope(const codec::Value& envelope) {
  return RedactLogBytes(codec::writeJSON(envelope, codec::JsonStyle{2, true, true}));
}

std::string encodeYAMLEnvelope(const codec::Value& envelope) { return RedactLogBytes(codec::writeYAML(envelope)); }

Writer::Writer(Format format, std::ostream& out, std::ostream& err) : format_(format), out_(&out), err_(&err) {}

Writer Writer::NewWriter(Format format) {
  return Writer(ResolveFormat(format, stdoutIsTerminal()), std::cout, std::cerr);
}

Writer& Writer::WithTextRenderer(TextRenderer renderer) {
  textRender_ = std::move(renderer);
  return *this;
}

base::Status Writer::OK(codec::Value data, const Meta& meta) const {
  switch (format_) {
    case Format::Text:
      if (textRender_) {
        // Rendered lines carry server texts and paths: masked like the envelopes.
        std::ostringstream text;
        auto st = textRender_(text, data);
        if (auto w = writeAll(*out_, RedactLogBytes(text.str())); !w && st) return w;
        return st;
      }
      return writeAll(*out_, "ok\n");
    case Format::YAML: return writeAll(*out_, encodeYAMLEnvelope(successEnvelope(std::move(data), meta)));
    default: return writeAll(*out_, encodeJSONEnvelope(successEnvelope(std::move(data), meta)));
  }
}

base::Error Writer::Err(const base::Error& err) const {
  if (!err) {
    std::fputs("output.Writer.Err called with nil error\n", stderr);
    std::abort();
  }
  CLIError e = ClassifyError(err);
  ExitCode code = exitCodeFor(e.type);
  Meta meta;
  if (const codec::Value* rid = e.detail.find("requestId"); rid != nullptr && rid->isString()) {
    meta.requestID = rid->asString();
  }
  if (format_ == Format::Text) {
    std::string lines = fmt::format("error: {}\n", e.message);
    if (!e.hint.empty()) lines += fmt::format("hint: {}\n", e.hint);
    (void)writeAll(*err_, RedactLogBytes(lines));
    return exitErrorValue(code);
  }
  std::string bytes =
      format_ == Format::YAML ? encodeYAMLEnvelope(errorEnvelope(e, meta)) : encodeJSONEnvelope(errorEnvelope(e, meta));
  if (auto st = writeAll(*out_, bytes); !st) {
    (void)writeAll(*err_, RedactLogBytes(fmt::format("error: {} (also: failed to write envelope: {})\n", e.message,
                                                     st.error().text())));
  }
  return exitErrorValue(code);
}

}  // namespace nuvemo::output
