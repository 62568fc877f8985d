/*
 * Keeps one process-wide handler in a function-local static and passes each message to it, or
 * writes the message to stderr when none is installed.
 */
#include "app/AppMessageBox.h"

#include <cstdio>

namespace {
MessageBoxHandler& Handler()
{
    static MessageBoxHandler handler;
    return handler;
}
} // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) { Handler() = std::move(handler); }

void AppMessageBox(std::string_view strUtf8Text)
{
    if (Handler())
        Handler()(strUtf8Text);
    else
        fprintf(stderr, "%.*s\n", static_cast<int>(strUtf8Text.size()), strUtf8Text.data());
}
