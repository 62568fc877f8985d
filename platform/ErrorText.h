#pragma once

#include <cstdint>
#include <string>

// The system's own text for an error code (errno values on Linux), without a trailing line break.
// Empty when the system has no text for the code.
std::string GetSystemErrorText(uint32_t dwCode);
