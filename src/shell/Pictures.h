#pragma once

#include <QIcon>
#include <QPixmap>

#include <cstdint>

// A picture drawn from its SVG at build time by RenderPicture: premultiplied ARGB32 pixels, row by
// row. Showing it loads none of Qt's SVG and image plugins and rasterises nothing.
struct DrawnPicture {
    int width;
    int height;
    const std::uint32_t *pixels;
};

// The banner across the top of the main window (logo.svg at 404x59).
QPixmap BannerPicture();

// The program's window and tray icon: the menu's icon (parlavox.svg) at 16, 32, 64 and 128 pixels,
// the sizes the window system is given.
QIcon ProgramIcon();
