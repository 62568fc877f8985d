#pragma once

// The version of project() in the top CMakeLists.txt, which also names the package.
#ifndef VORN_VERSION
#error "VORN_VERSION is defined by the build (vorn_app)"
#endif

constexpr const char* PROGRAM_VERSION = VORN_VERSION;
