// Tests of input/ (to be written).
#include <gtest/gtest.h>

TEST(Placeholder, Builds)
{
    SUCCEED();
}
