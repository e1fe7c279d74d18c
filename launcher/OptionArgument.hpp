#pragma once
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kolvane::launcher {

// One argument of a command line read as an option: "--name=value" carries its
// value (split at the first "="), "--name" alone takes the next argument when it
// needs one. Messages name the option, never its value: a value may be a password.
class OptionArgument {
  public:
    // The argument at `index`; value() may move the index past the next one.
    OptionArgument(const std::vector<std::string>& arguments, std::size_t& index);

    // "--name", without an inline value.
    const std::string& name() const { return name_; }
    bool isOption() const { return name_.starts_with("-") && name_ != "-"; }
    // The option's value: the inline one, else the next argument.
    std::expected<std::string, std::string> value();
    // Fails when an option that takes no value was given one.
    std::expected<void, std::string> flag() const;

  private:
    const std::vector<std::string>& arguments_;
    std::size_t& index_;
    std::string name_;
    std::optional<std::string> inlineValue_;
};

} // namespace kolvane::launcher
