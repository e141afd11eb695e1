// The video screen as the X window shows it, for the tests that play pictures: a graphics
// screen that lets the video through, and the checks of the colour bars and of a blank
// video screen inside a rectangle.
#pragma once

#include "tavrix_porting.h"
#include "wbx_graphics.h"
#include "xvfb_window.h"

#include <gtest/gtest.h>

#include <chrono>

// Shows a transparent graphics screen of the given size (one pixel drawn): the video shows
// through it, and the key colour where there is no video.
inline ::testing::AssertionResult showTransparentGraphics(int width, int height)
{
    if (tavrix_porting_graphics_initialize() != 0)
        return ::testing::AssertionFailure() << "graphics_initialize";
    TavrixGraphicsPrepare prepare{width, height, WBX_FORMAT_ARGB8888, nullptr};
    if (tavrix_porting_graphics_ioctl(TAVRIX_GRAPHICS_PREPARE_SURFACE, &prepare) != 0)
        return ::testing::AssertionFailure() << "prepare surface";
    TavrixGraphicsShow show{0, prepare.surface};
    if (tavrix_porting_graphics_ioctl(TAVRIX_GRAPHICS_SHOW_SURFACE, &show) != 0)
        return ::testing::AssertionFailure() << "show surface";
    TavrixFillParam fill{};
    fill.width = 1;
    fill.height = 1;
    fill.colour = 0x01000000;
    if (tavrix_porting_graphics_surface_fill(prepare.surface, &fill) != 0)
        return ::testing::AssertionFailure() << "fill";
    return ::testing::AssertionSuccess();
}

// The seven colour bars at 75 %, sampled in the upper part of the rectangle.
inline ::testing::AssertionResult barsIn(XWindow& window, const TavrixVideoWindowLocation& r)
{
    static const uint32_t bars[7] = {0xC0C0C0, 0xC0C000, 0x00C0C0, 0x00C000, 0xC000C0, 0xC00000, 0x0000C0};
    const int y = r.y + r.height * 3 / 10;
    for (int k = 0; k < 7; ++k) {
        const int x = r.x + r.width * (2 * k + 1) / 14;
        const uint32_t got = window.pixel(x, y);
        if (!near(got, bars[k], 40))
            return ::testing::AssertionFailure() << "bar " << k << " at " << x << "," << y << ": " << std::hex << got;
    }
    return ::testing::AssertionSuccess();
}

inline bool waitForBars(XWindow& window, const TavrixVideoWindowLocation& r)
{
    return waitUntil([&] { return static_cast<bool>(barsIn(window, r)); }, std::chrono::seconds(90));
}

// Waits until the video screen is one colour where the grey and the blue bar were.
inline bool waitForBlank(XWindow& window, const TavrixVideoWindowLocation& r)
{
    const int y = r.y + r.height * 3 / 10;
    const int grey = r.x + r.width / 14, blue = r.x + r.width * 13 / 14;
    return waitUntil([&] { return near(window.pixel(grey, y), window.pixel(blue, y), 3); }, std::chrono::seconds(60));
}
