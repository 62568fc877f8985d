/*
 * Makes a uniquely named directory in the system temporary directory through mkdtemp, which fills
 * in the XXXXXX of the template in place, and removes it with all its contents in the destructor.
 * Removal first gives the owner full rights on the top directory, since tests may narrow its mode,
 * and it uses an error_code so the destructor never throws. Write and Read move raw bytes, and
 * ReadFile returns an empty string for a file it cannot open.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// A fresh directory under /tmp, removed with everything in it when the object goes.
class CTempDir {
public:
    CTempDir()
    {
        std::string strTemplate = (std::filesystem::temp_directory_path() / "vorntest-XXXXXX").string();
        m_path = mkdtemp(strTemplate.data());
    }
    ~CTempDir()
    {
        std::error_code ec;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string Str() const { return m_path.string(); }

    void Write(const std::string& strName, const std::string& strBytes) const
    {
        std::ofstream(m_path / strName, std::ios::binary) << strBytes;
    }
    std::string Read(const std::string& strName) const { return ReadFile(m_path / strName); }

    static std::string ReadFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path m_path;
};
