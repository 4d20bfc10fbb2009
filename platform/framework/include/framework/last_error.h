#pragma once
// The reason of the last failed file or memory operation on this thread, as
// the platform's last-error code is: an errno value, set on failure only, so
// that a caller clears it before the operation it asks about.
//
//   fw::SetLastError(0);
//   if (!image.WriteImage(path)) std::puts(fw::ErrorText(fw::GetLastError()).c_str());

#include "framework/export.h"

#include <string>

namespace fw {

FRAMEWORK_API int GetLastError();
FRAMEWORK_API void SetLastError(int error);

// "disk full", "permission denied", "out of memory", else the system's own
// text in lower case; "" for 0.
FRAMEWORK_API std::string ErrorText(int error);

}  // namespace fw
