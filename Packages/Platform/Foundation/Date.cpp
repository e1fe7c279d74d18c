/*
 * Reads the system clock and hands its time to Date as fractional seconds.
 */
#include "Platform/Foundation/Date.hpp"

#include <chrono>

namespace kolvane {

Date Date::now() {
    auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return Date(std::chrono::duration<double>(sinceEpoch).count());
}

} // namespace kolvane
