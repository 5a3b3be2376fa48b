// Mail addresses on the wire: the ASCII form of an address, and why an
// address has none.
#include "mail/msaddress.h"
#include "mail/mserrors.h"

#include <gtest/gtest.h>

using namespace ms;

TEST(WireAddress, AsciiFormsAndRefusals)
{
    const char *kLocal = "the part before \"@\" is not ASCII";
    const char *kDomain = "its domain has no ASCII form";
    struct Case {
        std::string address, ascii, why; // why: the start of the reason
    } cases[] = {
        // ASCII goes byte for byte, letter case and all.
        {"Ann.Example@Example.ORG", "Ann.Example@Example.ORG", ""},
        {"\"a@b\"@example.org", "\"a@b\"@example.org", ""},
        {"", "", ""},
        // A domain outside ASCII becomes its A-label, label by label, with
        // letter case and full-width letters folded; nothing is dropped.
        {"gina@b\xC3\xBC"
         "cher.test",
         "gina@xn--bcher-kva.test", ""},
        {"gina@B\xC3\x9C"
         "CHER.test",
         "gina@xn--bcher-kva.test", ""},
        {"gina@\xEF\xBD\x82\xC3\xBC"
         "cher.test",
         "gina@xn--bcher-kva.test", ""},
        {"gina@mail.\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.test",
         "gina@mail.xn--e1afmkfd.test", ""},
        {"x@exa\xC3\xBCmple_x.org", "x@xn--example_x-s9a.org", ""},
        // The old code page is read as Windows-1252.
        {"gina@b\xFC"
         "cher.test",
         "gina@xn--bcher-kva.test", ""},
        // No ASCII form.
        {"j\xC3\xBCrgen@tarrow.test", "", kLocal},
        {"j\xC3\xBCrgen@b\xC3\xBC"
         "cher.test",
         "", kLocal},
        {"\xC3\xBC", "", kLocal},
        {"gina@\xE2\x80\xAE.test", "", kDomain},
        {"gina@b\xC3\xBC"
         "cher .test",
         "", kDomain},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        std::string why;
        const std::optional<std::string> ascii = AsciiMailAddress(c.address, &why);
        if (c.why.empty()) {
            ASSERT_TRUE(ascii) << why;
            EXPECT_EQ(*ascii, c.ascii);
            EXPECT_EQ(WireMailAddress(c.address), c.ascii);
            continue;
        }
        EXPECT_FALSE(ascii);
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
        try {
            WireMailAddress(c.address);
            ADD_FAILURE() << "no error";
        } catch (const EMessageError &e) {
            EXPECT_EQ(e.Code(), msErrInvalidAddress);
            EXPECT_EQ(std::string(e.what()),
                      "Invalid address in the envelope: \"" + c.address + "\": " + why);
        }
    }
}
