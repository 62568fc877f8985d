#pragma once

#include "support/LogCapture.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Reads a hand-written packet fixture from tests/data/protocol/ (format in the README beside them):
// hexadecimal byte pairs, "XX*N" repeats a byte, '#' comments to the end of the line.
inline std::vector<uint8_t> LoadHexFixture(const std::string& strName)
{
    const char* pszData = std::getenv("VORN_TEST_DATA");
    std::string strDir = std::string(pszData ? pszData : VORN_TEST_DATA_DIR) + "/protocol";
    std::ifstream in(strDir + "/" + strName);
    std::vector<uint8_t> bytes;
    std::string strLine;
    while (std::getline(in, strLine)) {
        std::istringstream words(strLine.substr(0, strLine.find('#')));
        std::string strWord;
        while (words >> strWord) {
            size_t nStar = strWord.find('*');
            int nCount = nStar == std::string::npos ? 1 : std::stoi(strWord.substr(nStar + 1));
            auto byValue = static_cast<uint8_t>(std::stoul(strWord.substr(0, nStar), nullptr, 16));
            bytes.insert(bytes.end(), static_cast<size_t>(nCount), byValue);
        }
    }
    if (bytes.empty())
        ADD_FAILURE() << "fixture " << strDir << "/" << strName << " is missing or empty";
    return bytes;
}

// Everything the log wrote into the capture's directory, whatever the date in the file name.
inline std::string CapturedLog(const CLogCapture& log)
{
    std::string strText;
    for (const auto& entry : std::filesystem::directory_iterator(log.m_dir.Path()))
        strText += CTempDir::ReadFile(entry.path());
    return strText;
}

// The records of a captured log text as "source|LEVEL|message": line numbers and times are left out, so
// tests compare what a record says and which file and level it names.
inline std::vector<std::string> LogRecords(const std::string& strText)
{
    std::vector<std::string> records;
    size_t nPos = 0;
    while (nPos < strText.size()) {
        size_t nEnd = strText.find("\r\n", nPos);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        std::string strLine = strText.substr(nPos, nEnd - nPos);
        nPos = nEnd + 2;
        // [file:line-HH:MM:SS.mmm][LEVEL]-message
        size_t nColon = strLine.find(':');
        size_t nLevel = strLine.find("][");
        size_t nDash = strLine.find("]-", nLevel);
        if (strLine.empty() || strLine[0] != '[' || nColon == std::string::npos || nLevel == std::string::npos ||
            nDash == std::string::npos) {
            records.push_back("unparsed|" + strLine);
            continue;
        }
        records.push_back(strLine.substr(1, nColon - 1) + "|" + strLine.substr(nLevel + 2, nDash - nLevel - 2) + "|" +
                          strLine.substr(nDash + 2));
    }
    return records;
}

inline std::string HexOf(const uint8_t* p, size_t n)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string str;
    for (size_t i = 0; i < n; ++i) {
        if (i != 0)
            str += ' ';
        str += kDigits[p[i] >> 4];
        str += kDigits[p[i] & 15];
    }
    return str;
}
