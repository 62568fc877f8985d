#pragma once

#include <string>

// ALERT_SOUND: the operator's own alert sound, a WAV file played instead of the built-in one.
//
// Checks the configured path once, at start: it must be absolute ('\' counts as a separator, as in every path
// of the configuration) and name a readable regular file that begins with a RIFF/WAVE header. Returns the
// path to play, or an empty text for the built-in sound: always when nothing is configured, and after one WARN
// record naming the path and the reason when the file does not pass. Never waits (a pipe at the path is
// refused, not opened for a writer).
std::string CheckAlertSound(const std::string& strConfigured);
