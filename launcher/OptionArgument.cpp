/*
 * Splits one command line argument into name and inline value, and lets value() step the caller's
 * index onto the argument it consumes.
 */
#include "launcher/OptionArgument.hpp"

#include <utility>

namespace kolvane::launcher {

OptionArgument::OptionArgument(const std::vector<std::string>& arguments, std::size_t& index)
    : arguments_(arguments), index_(index), name_(arguments.at(index)) {
    const auto equals = name_.find('=');
    // "--name=a=b" gives "--name" and "a=b", while "-n=a" stays whole as the name.
    if (!name_.starts_with("--") || equals == std::string::npos) return;
    inlineValue_ = name_.substr(equals + 1);
    name_.resize(equals);
}

std::expected<std::string, std::string> OptionArgument::value() {
    // The inline value is handed out once; another call would take the next argument.
    if (inlineValue_) return *std::exchange(inlineValue_, std::nullopt);
    if (index_ + 1 >= arguments_.size()) return std::unexpected("option '" + name_ + "' needs a value");
    return arguments_[++index_];
}

std::expected<void, std::string> OptionArgument::flag() const {
    if (inlineValue_) return std::unexpected("option '" + name_ + "' takes no value");
    return {};
}

} // namespace kolvane::launcher
