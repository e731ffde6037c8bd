#include "shell/Pictures.h"

#include <QImage>

extern const DrawnPicture kLogoPicture[];
extern const DrawnPicture kProgramIconPictures[];
extern const int kProgramIconPicturesCount;

namespace {

QPixmap PixmapOf(const DrawnPicture &picture)
{
    // The image reads the pixels where they are; the pixmap takes a copy.
    const QImage image(reinterpret_cast<const uchar *>(picture.pixels), picture.width, picture.height,
        QImage::Format_ARGB32_Premultiplied);
    return QPixmap::fromImage(image);
}

} // namespace

QPixmap BannerPicture()
{
    return PixmapOf(kLogoPicture[0]);
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (int i = 0; i < kProgramIconPicturesCount; ++i)
        icon.addPixmap(PixmapOf(kProgramIconPictures[i]));
    return icon;
}
