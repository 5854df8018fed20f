// Tests of render/ (to be written).
#include <gtest/gtest.h>

TEST(Placeholder, Builds)
{
    SUCCEED();
}
