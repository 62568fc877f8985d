#pragma once

#include <string>

// A general-purpose reader of "KEY value" lines. See LoadConfigFile for the syntax.

enum ECfgKind { CFG_INT, CFG_STRING };

struct CConfigDescriptor {
    const char* pszKey;     // nullptr ends the list
    ECfgKind nKind;
    void* pDest;            // int* for CFG_INT, std::string* for CFG_STRING
    const char* pszDefault; // as text; CFG_INT defaults go through the same conversion as file values
};

// Gives every destination its default, then reads the file line by line (at most 1,023 characters a read:
// a longer line is read as several). Tokens are separated by space, tab and LF; a CR belongs to its token
// except the CR of a final CR LF. First token key, second value (empty when missing), the rest ignored.
// Keys beginning with '#' are comments; keys compare exactly; the last occurrence wins. CFG_INT values
// convert like atoi. Returns 0 when the file was read, -1 when it cannot be opened.
int LoadConfigFile(const std::string& strPath, const CConfigDescriptor* pDescriptors);
