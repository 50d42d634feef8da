/*
 * Tests of the C run time's aligned heap blocks: alignments from one byte to
 * a page, refused alignments, and freeing.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

TEST(PlatCrtMem, AlignedBlocks)
{
    for (size_t cbAlign : { 1, 2, 8, 16, 64, 4096, 65536 })
    {
        void *pv = _aligned_malloc(100, cbAlign);
        ASSERT_NE(pv, nullptr) << cbAlign;
        EXPECT_EQ(uintptr_t(pv) % cbAlign, 0u) << cbAlign;
        std::memset(pv, 0x5a, 100);
        _aligned_free(pv);
    }
    void *pv = _aligned_malloc(0, 16);
    EXPECT_NE(pv, nullptr);
    _aligned_free(pv);
    _aligned_free(nullptr);
}

TEST(PlatCrtMem, AlignmentMustBeAPowerOfTwo)
{
    for (size_t cbAlign : { 0, 3, 24, 4097 })
    {
        errno = 0;
        EXPECT_EQ(_aligned_malloc(16, cbAlign), nullptr) << cbAlign;
        EXPECT_EQ(errno, EINVAL) << cbAlign;
    }
}
