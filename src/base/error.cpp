#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace nuvemo::base {

Error::Error(std::string message) : node_(std::make_shared<Node>()) { node_->message = std::move(message); }

Error Error::fromTag(const ErrorTag& tag) {
  Error e(tag.text);
  e.node_->tag = &tag;
  return e;
}

Error Error::wrap(std::string_view prefix, const Error& cause) {
  std::string msg(prefix);
  msg += ": ";
  msg += cause.text();
  return withCause(std::move(msg), cause);
}

Error Error::withCause(std::string message, const Error& cause) {
  Error e(std::move(message));
  if (cause) e.node_->cause = cause.node_;
  return e;
}

const std::string& Error::text() const {
  static const std::string empty;
  return node_ ? node_->message : empty;
}

Error Error::cause() const {
  Error e;
  if (node_ && node_->cause) e.node_ = std::const_pointer_cast<Node>(node_->cause);
  return e;
}

bool Error::is(const ErrorTag& tag) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n->tag == &tag) return true;
  }
  return false;
}

static std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Error errnoError(int err) {
  std::string msg = lowerFirst(std::strerror(err));
  if (err == ENOENT) {
    Error e = Error::fromTag(kNotExist);
    return Error::withCause(msg, e);
  }
  return Error(msg);
}

Error pathError(std::string_view op, std::string_view path, int err) {
  std::string msg(op);
  msg += " ";
  msg += path;
  msg += ": ";
  Error inner = errnoError(err);
  msg += inner.text();
  return Error::withCause(std::move(msg), inner);
}

}  // namespace nuvemo::base
