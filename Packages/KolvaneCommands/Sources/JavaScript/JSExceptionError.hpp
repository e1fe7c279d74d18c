#pragma once
#include "KolvaneCommands/JavaScript/JSException.hpp"
#include "Platform/Foundation/Error.hpp"

namespace kolvane {

// An uncaught exception of a command as the error that the launcher shows: its
// text is the exception's one-line description, and whoever shows it can read
// the whole exception (its position and stack) from it.
class JSExceptionError final : public Error {
  public:
    explicit JSExceptionError(JSException exception) : exception_(std::move(exception)) {}

    const JSException& exception() const { return exception_; }

    std::string localizedDescription() const override { return exception_.debugDescription(); }
    std::string domain() const override { return "JSException"; }
    std::int64_t code() const override { return 0; }

  private:
    JSException exception_;
};

} // namespace kolvane
