#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// The readers under fuzzing read files: each input is written to a file in a private directory made once per
// process, on tmpfs when there is one, so that the writes and renames of the stores cost little.
inline const std::filesystem::path& FuzzScratchDir()
{
    // Never destroyed: the exit handler below still needs it after static objects are gone.
    static const std::filesystem::path* s_pDir = [] {
        std::string strBase =
            access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path().string();
        std::string strTemplate = strBase + "/vornfuzz-XXXXXX";
        if (mkdtemp(strTemplate.data()) == nullptr)
            __builtin_trap();
        auto* pDir = new std::filesystem::path(strTemplate);
        // libFuzzer ends a run with exit(): the directory goes then.
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(FuzzScratchDir(), ec);
        });
        return pDir;
    }();
    return *s_pDir;
}

inline void WriteFuzzFile(const std::filesystem::path& path, const uint8_t* pData, size_t nSize)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(pData), static_cast<std::streamsize>(nSize));
}

inline std::string ReadFuzzFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Require(bool bHolds)
{
    if (!bHolds)
        __builtin_trap();
}
