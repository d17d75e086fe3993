#pragma once
// A fresh library in a temporary working directory for module tests.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "quarntl/GenTL.h"

namespace modulestest {

class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previousDirectory = std::filesystem::current_path();
        char pattern[] = "/tmp/quarn-modules-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_directory = pattern;
        std::filesystem::current_path(m_directory);
        ASSERT_EQ(GenTL::GCInitLib(), GenTL::GC_ERR_SUCCESS);
    }

    void TearDown() override
    {
        GenTL::GCCloseLib();
        std::filesystem::current_path(m_previousDirectory);
        std::filesystem::remove_all(m_directory);
    }

    // The code of the calling thread's last recorded error (0 when none).
    static int32_t LastError()
    {
        GenTL::GC_ERROR code = 0;
        char text[2048] = {};
        size_t size = sizeof text;
        if (GenTL::GCGetLastError(&code, text, &size) != GenTL::GC_ERR_SUCCESS)
            return 0;
        return code;
    }

private:
    std::filesystem::path m_previousDirectory;
    std::string m_directory;
};

} // namespace modulestest
