#pragma once

#include <cstdint>

// Text colours against the window behind them, measured as WCAG 2 measures them (relative luminance of
// sRGB, contrast ratio (L1 + 0.05) / (L2 + 0.05)). Colours are 0xRRGGBB.

// The grey of disabled text on the original platform: 4.5:1 on its light grey window.
constexpr uint32_t DISABLED_TEXT_RGB = 0x6D6D6D;

// The contrast a text needs to be read at a glance (WCAG AA for normal text).
constexpr double MIN_TEXT_CONTRAST = 4.5;

double RelativeLuminance(uint32_t dwRgb);
// From 1 (same luminance) to 21 (black on white); the order of the two colours does not matter.
double ContrastRatio(uint32_t dwRgb1, uint32_t dwRgb2);
// True when white text stands out more on it than black text.
bool IsDarkBackground(uint32_t dwBackground);
// The colour nearest to dwText, moved towards white on a dark background and towards black on a light one,
// that reaches dMinRatio against dwBackground; dwText itself when it already does.
uint32_t WithContrast(uint32_t dwText, uint32_t dwBackground, double dMinRatio = MIN_TEXT_CONTRAST);
// The program's fixed text colours were chosen for a light window and stay as they are there; on a dark
// window the same hue is lightened until it can be read.
uint32_t FixedColorOn(uint32_t dwText, uint32_t dwBackground);
