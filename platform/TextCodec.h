#pragma once

#include <string>
#include <string_view>

// The service and the history file speak GBK (code page 936); the screen, the configuration file, the
// settings store and the log speak UTF-8. These two routines are the only crossing between them.
// Neither fails: bytes that are not valid in the source encoding become U+FFFD (to UTF-8) or '?' (to GBK),
// and the conversion goes on after them.
std::string GbkToUtf8(std::string_view strGbk);
std::string Utf8ToGbk(std::string_view strUtf8);
