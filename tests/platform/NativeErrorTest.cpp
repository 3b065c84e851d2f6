/*
 * Checks how errno values and std::error_code turn into a NativeError. A file error gets a code
 * chosen from the errno and the direction (read or write) and keeps the errno itself as an
 * underlying POSIX error, while a std::error_code goes straight to the POSIX domain.
 */
#include "platform/NativeError.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace lumeret {
namespace {

TEST(NativeErrorTest, FileErrorsWrapTheirPosixCause) {
    struct Case {
        int errnoValue;
        bool writing;
        int64_t fileCode;
    };
    // EACCES stands here twice because the direction decides between the read and the write code;
    // EIO lands on the unknown code of its direction.
    const Case cases[] = {
        {ENOENT, false, NativeError::fileReadNoSuchFile},
        {EACCES, false, NativeError::fileReadNoPermission},
        {EACCES, true, NativeError::fileWriteNoPermission},
        {ENOSPC, true, NativeError::fileWriteOutOfSpace},
        {EIO, false, NativeError::fileReadUnknown},
        {EIO, true, NativeError::fileWriteUnknown},
    };
    for (const auto& c : cases) {
        NativeError error = c.writing ? NativeError::fileWrite(c.errnoValue) : NativeError::fileRead(c.errnoValue);
        EXPECT_EQ(error.domain(), NativeError::fileDomain);
        EXPECT_EQ(error.code(), c.fileCode) << c.errnoValue;
        ASSERT_TRUE(error.underlying());
        EXPECT_EQ(error.underlying()->domain(), NativeError::posixDomain);
        EXPECT_EQ(error.underlying()->code(), c.errnoValue);
    }
}

TEST(NativeErrorTest, FilesystemErrorBecomesPosix) {
    std::error_code code;
    (void)std::filesystem::file_size("/nonexistent/lumeret/file", code);
    ASSERT_TRUE(code);
    NativeError error = NativeError::fromErrorCode(code);
    EXPECT_EQ(error.domain(), NativeError::posixDomain);
    EXPECT_EQ(error.code(), ENOENT);
    // ENOENT is 2 on Linux, hence the number.
    EXPECT_NE(std::string(error.what()).find("NSPOSIXErrorDomain 2"), std::string::npos);
}

}  // namespace
}  // namespace lumeret
