#pragma once

#include <cstdint>
#include <string>

// Logs a system status code (an errno value, a settings-store status, or 0 for none) with the system's text
// for it and a short context, at ERROR. Shows nothing to the user.
//   code != 0, context:    "error info:<context>|<code>|<text>"
//   code != 0, no context: "error info:<code>|<text>"
//   code == 0, context:    "error info:<context>"
//   code == 0, no context: nothing
void LogErrorInfo(uint32_t dwCode, std::string strContext);
