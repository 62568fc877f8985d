#pragma once

#include <string>

#ifndef VORN_PICTURE_DIR
#error "the test target defines VORN_PICTURE_DIR as its build directory"
#endif

// Where a test leaves a picture (or another file) for people to look at: its own build directory, whatever
// directory the test binary was started from, so that nothing lands in the source tree.
inline std::string PicturePath(const std::string& strName)
{
    return std::string(VORN_PICTURE_DIR) + "/" + strName;
}
