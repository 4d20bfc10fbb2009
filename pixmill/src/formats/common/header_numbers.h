#pragma once
// Decimal integers in header lines, read as "%d" reads them (leading blanks,
// optional sign) but refusing values that do not fit an int.

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace pixmill::formats {

inline bool ScanInt(const char*& text, int& value) {
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || parsed > INT_MAX || parsed < INT_MIN) return false;
    value = static_cast<int>(parsed);
    text = end;
    return true;
}

}  // namespace pixmill::formats
