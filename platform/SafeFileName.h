#pragma once

#include <string>
#include <string_view>

// A run-environment name becomes part of file names (settings store, lock, autostart entry). This maps any
// byte string to a name that is a single path component, cannot be "." or "..", and differs for different
// inputs: letters, digits, '_' and '-' stay, every other byte becomes %XX. Very long results are shortened
// to a prefix plus a 64-bit hash of the whole input, so they stay within file-name limits.
std::string MakeSafeFileName(std::string_view strName);
