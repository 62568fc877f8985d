#pragma once

#include "app/vornConfig.h"

// Keeps every value of a configuration (theConfig unless told otherwise) and puts them all back when it goes,
// also when a failed assertion leaves the test early: a setting changed by one test never reaches the next.
// A fixture declares it before every member that reads the configuration, so that it is restored last.
class CConfigGuard {
public:
    explicit CConfigGuard(CvornConfig& config = theConfig) : m_config(config), m_saved(config) {}
    ~CConfigGuard() { static_cast<CvornConfigValues&>(m_config) = m_saved; }
    CConfigGuard(const CConfigGuard&) = delete;
    CConfigGuard& operator=(const CConfigGuard&) = delete;

private:
    CvornConfig& m_config;
    CvornConfigValues m_saved;
};
