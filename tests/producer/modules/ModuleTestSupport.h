#pragma once
// A fresh library in a temporary working directory for module tests.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

    // The calling thread's error stack as GCGetLastError words it ("" when none).
    static std::string LastErrorText()
    {
        GenTL::GC_ERROR code = 0;
        char text[4096] = {};
        size_t size = sizeof text;
        if (GenTL::GCGetLastError(&code, text, &size) != GenTL::GC_ERR_SUCCESS)
            return {};
        return text;
    }

private:
    std::filesystem::path m_previousDirectory;
    std::string m_directory;
};

// A module port's register access as a test reaches it.
using PortAccess = std::function<int32_t(uint64_t address, void* buffer, size_t* size)>;

struct ValueRegister {
    uint64_t address;
    size_t width;  // bytes the value holds
};

// Value registers served by a module's own getter and setter (the action
// command values): the written value reads back zero-extended to 8 bytes, an
// exact-width read fills only the value's bytes, and accesses narrower than
// the value are refused with GC_ERR_BUFFER_TOO_SMALL, leaving the value alone.
inline void ExpectValueRegisters(const PortAccess& read, const PortAccess& write,
                                 const std::vector<ValueRegister>& registers)
{
    for (const ValueRegister& reg : registers) {
        SCOPED_TRACE(::testing::Message() << "register 0x" << std::hex << reg.address);
        const uint64_t written = 0x1122334455667788;
        const uint64_t kept = reg.width == 8 ? written : (written & 0xFFFFFFFFu);
        uint64_t value = written;
        size_t size = 8;
        ASSERT_EQ(write(reg.address, &value, &size), GenTL::GC_ERR_SUCCESS);

        uint8_t bytes[8];
        std::memset(bytes, 0xAA, sizeof bytes);
        size = sizeof bytes;
        ASSERT_EQ(read(reg.address, bytes, &size), GenTL::GC_ERR_SUCCESS);
        uint64_t readBack = 0;
        std::memcpy(&readBack, bytes, sizeof readBack);
        EXPECT_EQ(readBack, kept);
        EXPECT_EQ(size, 8u);

        std::memset(bytes, 0xAA, sizeof bytes);
        size = reg.width;
        ASSERT_EQ(read(reg.address, bytes, &size), GenTL::GC_ERR_SUCCESS);
        EXPECT_EQ(std::memcmp(bytes, &kept, reg.width), 0);
        if (reg.width < sizeof bytes) {
            EXPECT_EQ(bytes[reg.width], 0xAA) << "an exact-width read stays within the value's bytes";
        }

        value = 0;
        size = reg.width - 1;
        EXPECT_EQ(write(reg.address, &value, &size), GenTL::GC_ERR_BUFFER_TOO_SMALL);
        size = reg.width - 1;
        EXPECT_EQ(read(reg.address, bytes, &size), GenTL::GC_ERR_BUFFER_TOO_SMALL);
        size = sizeof readBack;
        ASSERT_EQ(read(reg.address, &readBack, &size), GenTL::GC_ERR_SUCCESS);
        EXPECT_EQ(readBack, kept) << "a refused write keeps the value";
    }
}

} // namespace modulestest
