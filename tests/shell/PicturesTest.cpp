#include "shell/Pictures.h"

#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

// The pictures drawn at build time are their SVG as Qt draws it at run time: the window and tray
// icon is the menu's icon, the banner is the logo, pixel for pixel and at every size given.

namespace {

QImage Pixels(const QPixmap &pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

TEST(Pictures, EachIsItsSvgAsQtDrawsIt)
{
    const QIcon menuIcon(QStringLiteral(PARLAVOX_SOURCE_DIR "/data/desktop/parlavox.svg"));
    const QIcon programIcon = ProgramIcon();
    const QList<QSize> sizes = {{16, 16}, {32, 32}, {64, 64}, {128, 128}};
    ASSERT_EQ(programIcon.availableSizes(), sizes);
    for (const QSize &size : sizes) {
        const QImage drawn = Pixels(programIcon.pixmap(size));
        ASSERT_EQ(drawn.size(), size);
        EXPECT_EQ(drawn, Pixels(menuIcon.pixmap(size))) << size.width();
        // Not blank: the middle of the picture is drawn.
        EXPECT_NE(qAlpha(drawn.pixel(size.width() / 2, size.height() / 2)), 0) << size.width();
    }

    const QIcon logo(QStringLiteral(PARLAVOX_SOURCE_DIR "/src/shell/resources/logo.svg"));
    const QImage banner = Pixels(BannerPicture());
    ASSERT_EQ(banner.size(), QSize(404, 59));
    EXPECT_EQ(banner, Pixels(logo.pixmap(QSize(404, 59))));
}
