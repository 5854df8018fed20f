// Included once by each X test program: its tests share one 24-bit TrueColor Xvfb, started
// before the first test and stopped after the last.
#pragma once

// clang-format off
// gtest comes before Xlib, whose macros (None, Bool) would break its templates.
#include <gtest/gtest.h>
// clang-format on

#include "tests/support/viewer_session.h"

struct true_colour_environment : ::testing::Environment {
    void SetUp() override
    {
        ASSERT_TRUE(start_xvfb(&true_colour, 24)) << "no Xvfb could be started";
    }
    void TearDown() override
    {
        stop_xvfb(&true_colour);
    }
};

inline const ::testing::Environment *const true_colour_registered =
    ::testing::AddGlobalTestEnvironment(new true_colour_environment);
