/*
 * Checks the contrast helpers against figures worked by hand: ContrastRatio on fixed colour pairs,
 * IsDarkBackground and FixedColorOn across five window colours, and WithContrast on greys. On a
 * light palette the fixed colours must come back unchanged. On a dark one each must reach at least
 * MIN_TEXT_CONTRAST, stay less than 0.2 above it, and keep its strongest channel.
 */
#include "ui/ColorContrast.h"
#include "ui/WindowSystem.h"

#include <gtest/gtest.h>
#include <string>

namespace {
// Figures from the WCAG definition, worked by hand.
TEST(ColorContrast, RatiosOfKnownPairs)
{
    // The two extremes: black on white gives the largest ratio the formula allows, and equal
    // colours give the smallest.
    EXPECT_NEAR(ContrastRatio(0x000000, 0xFFFFFF), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(0xFFFFFF, 0x000000), 21.0, 1e-9) << "order does not matter";
    EXPECT_NEAR(ContrastRatio(0x777777, 0x777777), 1.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(0xBEBEBE, 0xEFEFEF), 1.62, 0.01) << "Qt's disabled grey";
    EXPECT_NEAR(ContrastRatio(0x767676, 0xFFFFFF), 4.54, 0.01) << "the lightest grey WCAG passes on white";
    EXPECT_NEAR(ContrastRatio(0x6D6D6D, 0xEFEFEF), 4.50, 0.01);
    EXPECT_NEAR(ContrastRatio(0x0000EE, 0x31363B), 1.30, 0.01) << "the blue on a dark window";
    EXPECT_NEAR(ContrastRatio(0xFF0000, 0x000000), 5.25, 0.01);
}

// One window colour, and whether IsDarkBackground must call it dark; the same flag decides which
// rules the fixed colours are held to.
struct CPaletteCase {
    const char* pszName;
    uint32_t dwWindow;
    bool bDark;
};

// Uses pszName as the instance's name in test output, so names must be unique and made only of
// letters, digits or underscores.
std::string PaletteName(const ::testing::TestParamInfo<CPaletteCase>& info)
{
    return info.param.pszName;
}

class FixedColours : public ::testing::TestWithParam<CPaletteCase> {};

// On a light window every fixed colour stays as chosen; on a dark one each is lightened just enough, and
// keeps its hue: the strongest channel stays the strongest.
TEST_P(FixedColours, KeptOnLightAndLightenedJustEnoughOnDark)
{
    const CPaletteCase& p = GetParam();
    EXPECT_EQ(IsDarkBackground(p.dwWindow), p.bDark);
    for (uint32_t dwFixed : {RGB_BLUE, RGB_BLACK, RGB_RED}) {
        SCOPED_TRACE(dwFixed);
        uint32_t dwShown = FixedColorOn(dwFixed, p.dwWindow);
        if (!p.bDark) {
            EXPECT_EQ(dwShown, dwFixed);
            continue;
        }
        EXPECT_GE(ContrastRatio(dwShown, p.dwWindow), MIN_TEXT_CONTRAST);
        if (ContrastRatio(dwFixed, p.dwWindow) >= MIN_TEXT_CONTRAST) {
            EXPECT_EQ(dwShown, dwFixed) << "readable as it is";
        } else {
            // The 0.2 margin bounds overshoot: lightening must stop soon after the minimum ratio
            // is reached.
            EXPECT_LT(ContrastRatio(dwShown, p.dwWindow), MIN_TEXT_CONTRAST + 0.2) << "lightened further than needed";
        }
        // Red is the top byte and blue the low byte; green is left out of the hue check.
        const uint32_t nRed = dwShown >> 16, nBlue = dwShown & 0xFF;
        if (dwFixed == RGB_BLUE) {
            EXPECT_GT(nBlue, nRed) << "still blue";
        } else if (dwFixed == RGB_RED) {
            EXPECT_GT(nRed, nBlue) << "still red";
        } else {
            EXPECT_EQ(nRed, nBlue) << "still grey";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Palettes, FixedColours,
                         ::testing::Values(CPaletteCase{"FusionLight", 0xEFEFEF, false},
                                           CPaletteCase{"White", 0xFFFFFF, false},
                                           CPaletteCase{"BreezeDark", 0x31363B, true},
                                           CPaletteCase{"FusionDark", 0x353535, true},
                                           CPaletteCase{"Black", 0x000000, true}),
                         PaletteName);

TEST(ColorContrast, DisabledGreyIsDarkenedOnLightAndLightenedOnDark)
{
    uint32_t dwOnLight = WithContrast(0xBEBEBE, 0xEFEFEF);
    EXPECT_GE(ContrastRatio(dwOnLight, 0xEFEFEF), MIN_TEXT_CONTRAST);
    // A lower blue channel means the grey moved toward black.
    EXPECT_LT(dwOnLight & 0xFF, 0xBEu);
    EXPECT_EQ(WithContrast(0x767676, 0xFFFFFF), 0x767676u) << "already enough: unchanged";
    uint32_t dwOnDark = WithContrast(0x6D6D6D, 0x31363B);
    EXPECT_GE(ContrastRatio(dwOnDark, 0x31363B), MIN_TEXT_CONTRAST);
    EXPECT_GT(dwOnDark & 0xFF, 0x6Du);
    // No pair can reach 30, since black on white gives only 21, so WithContrast ends at black for
    // this mid grey.
    EXPECT_EQ(WithContrast(0x808080, 0x808080, 30.0), 0x000000u) << "the far end when nothing reaches the ratio";
}
} // namespace
