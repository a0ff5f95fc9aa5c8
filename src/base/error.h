#pragma once
// Errors are values: a message, an optional wrapped cause and an optional identity.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace nuvemo::base {

// Identity of a sentinel error ("credential not found", "operation cancelled" ...).
// Compared by address, so each sentinel is one inline object.
struct ErrorTag {
  const char* text;
};

inline const ErrorTag kCancelled{"context canceled"};
inline const ErrorTag kDeadlineExceeded{"context deadline exceeded"};
inline const ErrorTag kNotExist{"file does not exist"};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message);
  static Error fromTag(const ErrorTag& tag);
  // "prefix: <cause text>", with the cause reachable by unwrapping (fmt's %w).
  static Error wrap(std::string_view prefix, const Error& cause);
  // A message that embeds the cause text itself but still unwraps to it.
  static Error withCause(std::string message, const Error& cause);

  // Attaches a typed payload (such as a CLIError) that `as<T>()` finds through wrapping.
  template <typename T>
  static Error withPayload(std::string message, T payload, const Error* cause = nullptr) {
    Error e(std::move(message));
    e.node_->payload = std::make_shared<Holder<T>>(std::move(payload));
    if (cause != nullptr && *cause) e.node_->cause = cause->node_;
    return e;
  }

  explicit operator bool() const { return node_ != nullptr; }
  const std::string& text() const;
  Error cause() const;
  bool is(const ErrorTag& tag) const;

  template <typename T>
  const T* as() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (n->payload && n->payload->type() == typeid(T)) {
        return &static_cast<const Holder<T>*>(n->payload.get())->value;
      }
    }
    return nullptr;
  }

 private:
  struct PayloadBase {
    virtual ~PayloadBase() = default;
    virtual const std::type_info& type() const = 0;
  };
  template <typename T>
  struct Holder : PayloadBase {
    explicit Holder(T v) : value(std::move(v)) {}
    const std::type_info& type() const override { return typeid(T); }
    T value;
  };
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    const ErrorTag* tag = nullptr;
    std::shared_ptr<const PayloadBase> payload;
  };
  std::shared_ptr<Node> node_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// errno as an error, in the wording of the platform's own messages ("no such file or directory").
Error errnoError(int err);
// "<op> <path>: <strerror>", the shape of Go's *PathError; ENOENT carries kNotExist.
Error pathError(std::string_view op, std::string_view path, int err);

}  // namespace nuvemo::base
