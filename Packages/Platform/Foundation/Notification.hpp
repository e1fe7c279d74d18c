#pragma once
#include "Platform/Foundation/Value.hpp"

#include <memory>
#include <string>

namespace kolvane {

// One posted notification: its name, the object that sent it (may be none) and
// extra values.
struct Notification {
    std::string name;
    std::shared_ptr<const void> object;
    ValueMap userInfo;
};

} // namespace kolvane
