// Reading decimal numbers out of server answers.
#include "mail/msutils.h"

#include <gtest/gtest.h>

using namespace ms;
using namespace net;

TEST(StrToInt, Table)
{
    struct Case {
        const char *text;
        bool ok;
        int32_t value;
    };
    // Both ends of the 32-bit range are accepted, and one above the upper end is refused, not
    // wrapped. Blanks on either side, a sign alone and trailing letters make the whole text
    // invalid.
    const Case cases[] = {
        {"0", true, 0},
        {"1200", true, 1200},
        {"+7", true, 7},
        {"-12", true, -12},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"99999999999", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"12a", false, 0},
        {"0x10", false, 0},
    };
    for (const auto &c : cases) {
        int32_t v = 0;
        EXPECT_EQ(ms::TryStrToInt(c.text, v), c.ok) << c.text;
        // The value column counts only for rows that succeed; for the others StrToInt has to throw
        // where TryStrToInt returns false.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
            EXPECT_EQ(ms::StrToInt(c.text), c.value);
        } else {
            EXPECT_THROW(ms::StrToInt(c.text), EConvertError) << c.text;
        }
    }
}
