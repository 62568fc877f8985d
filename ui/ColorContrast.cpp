#include "ui/ColorContrast.h"

#include <cmath>
#include <utility>

namespace {
double Linear(uint32_t nChannel)
{
    double c = static_cast<double>(nChannel & 0xFF) / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Each channel moved the fraction t of its way to the target channel value (0 or 255).
uint32_t Towards(uint32_t dwRgb, uint32_t nTarget, double t)
{
    uint32_t dwResult = 0;
    for (int nShift : {16, 8, 0}) {
        double c = static_cast<double>((dwRgb >> nShift) & 0xFF);
        auto n = static_cast<uint32_t>(std::lround(c + (static_cast<double>(nTarget) - c) * t));
        dwResult |= n << nShift;
    }
    return dwResult;
}
} // namespace

double RelativeLuminance(uint32_t dwRgb)
{
    return 0.2126 * Linear(dwRgb >> 16) + 0.7152 * Linear(dwRgb >> 8) + 0.0722 * Linear(dwRgb);
}

double ContrastRatio(uint32_t dwRgb1, uint32_t dwRgb2)
{
    double l1 = RelativeLuminance(dwRgb1);
    double l2 = RelativeLuminance(dwRgb2);
    if (l1 < l2)
        std::swap(l1, l2);
    return (l1 + 0.05) / (l2 + 0.05);
}

bool IsDarkBackground(uint32_t dwBackground)
{
    return ContrastRatio(dwBackground, 0xFFFFFF) > ContrastRatio(dwBackground, 0x000000);
}

uint32_t WithContrast(uint32_t dwText, uint32_t dwBackground, double dMinRatio)
{
    if (ContrastRatio(dwText, dwBackground) >= dMinRatio)
        return dwText;
    const uint32_t nTarget = IsDarkBackground(dwBackground) ? 255 : 0;
    // Contrast grows steadily along the way, so the least step that is enough is found by halving; the far
    // end (white or black) is the best there is when nothing reaches the ratio.
    double dLow = 0.0, dHigh = 1.0;
    for (int i = 0; i < 20; ++i) {
        double dMid = (dLow + dHigh) / 2;
        if (ContrastRatio(Towards(dwText, nTarget, dMid), dwBackground) >= dMinRatio)
            dHigh = dMid;
        else
            dLow = dMid;
    }
    return Towards(dwText, nTarget, dHigh);
}

uint32_t FixedColorOn(uint32_t dwText, uint32_t dwBackground)
{
    return IsDarkBackground(dwBackground) ? WithContrast(dwText, dwBackground) : dwText;
}
