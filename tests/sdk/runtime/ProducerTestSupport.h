#pragma once
// The producer library opened for one test, in a fresh working directory (the
// producer reads its configuration files from there), and the producer's
// pending error text as GCGetLastError hands it out.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quarntl/GenTL.h"

namespace runtimetest {

class ProducerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = std::filesystem::current_path();
        char pattern[] = "/tmp/quarn-sdk-runtime-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_directory = pattern;
        std::filesystem::current_path(m_directory);
        ASSERT_EQ(GenTL::GCInitLib(), GenTL::GC_ERR_SUCCESS);
        m_open = true;
    }
    void TearDown() override
    {
        if (m_open)
            GenTL::GCCloseLib();
        std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_directory);
    }
    void CloseLibrary()
    {
        GenTL::GCCloseLib();
        m_open = false;
    }

    std::filesystem::path m_previous;
    std::string m_directory;
    bool m_open = false;
};

// Takes the calling thread's pending error off the producer.
inline std::string TakeProducerText()
{
    GenTL::GC_ERROR code = 0;
    size_t size = 0;
    EXPECT_EQ(GenTL::GCGetLastError(&code, nullptr, &size), GenTL::GC_ERR_SUCCESS);
    std::vector<char> text(size + 1, '\0');
    EXPECT_EQ(GenTL::GCGetLastError(&code, text.data(), &size), GenTL::GC_ERR_SUCCESS);
    return text.data();
}

// An interface ID long enough to make the producer's error stack exceed 2048 bytes.
inline std::string OverlongInterfaceId()
{
    return std::string(2100, 'x');
}

} // namespace runtimetest
