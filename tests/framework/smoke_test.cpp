/*
 * Checks that the test program builds and can call one framework lookup.
 */
#include <gtest/gtest.h>

#include "component/uvo/rtl/result.h"

TEST(Smoke, Builds) { EXPECT_EQ(uvo::detail::framework_result_text(0), "No error"); }
