#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// The client saves the last server it logged in to: keep that out of the user's real settings.
class CPrivateConfigHome {
public:
    CPrivateConfigHome()
    {
        std::string strTemplate = (std::filesystem::temp_directory_path() / "vornbench-XXXXXX").string();
        if (mkdtemp(strTemplate.data()) != nullptr) {
            m_dir = strTemplate;
            setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
        }
    }
    ~CPrivateConfigHome()
    {
        std::error_code ec;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ec);
    }
    CPrivateConfigHome(const CPrivateConfigHome&) = delete;
    CPrivateConfigHome& operator=(const CPrivateConfigHome&) = delete;

    const std::filesystem::path& Path() const { return m_dir; }

private:
    std::filesystem::path m_dir;
};
