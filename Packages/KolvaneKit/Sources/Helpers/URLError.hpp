#pragma once
#include "Platform/Networking/URLSessionError.hpp"

namespace kolvane {

// A failure of URL loading, with the platform's URL-loading codes and texts. The
// codes of a missing network connection (-1001, -1004, -1005, -1009) are what
// isInternetConnectionError() recognises.
using URLError = URLSessionError;

} // namespace kolvane
