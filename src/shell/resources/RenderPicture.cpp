// Build tool: draws an SVG picture at one or more fixed sizes, as the program would draw it at run
// time, and writes the pixels into a C++ source file as an array of DrawnPicture. The program then
// shows the picture without loading Qt's SVG and image plugins, parsing the SVG and rasterising it
// as it starts.
// Usage: RenderPicture <picture.svg> <output.cpp> <variable name> <width>x<height>...
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: RenderPicture picture.svg output.cpp name WIDTHxHEIGHT...\n");
        return 2;
    }
    // No display is needed to draw.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QString svg = QString::fromLocal8Bit(argv[1]);
    const QIcon picture(svg);
    const QByteArray name(argv[3]);
    QByteArray source = "// Drawn from " + QFile::encodeName(svg).split('/').last()
        + " by RenderPicture at build time.\n#include \"shell/Pictures.h\"\n\n#include <cstdint>\n\nnamespace {\n";
    QByteArray entries;
    for (int i = 4; i < argc; ++i) {
        const QList<QByteArray> sides = QByteArray(argv[i]).split('x');
        const QSize size(sides.value(0).toInt(), sides.value(1).toInt());
        const QImage image = picture.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (sides.size() != 2 || size.isEmpty() || image.size() != size) {
            std::fprintf(stderr, "RenderPicture: cannot draw %s at %s\n", argv[1], argv[i]);
            return 1;
        }
        const QByteArray pixels = "pixels" + QByteArray::number(i - 4);
        source += "const std::uint32_t " + pixels + "[] = {";
        int count = 0;
        for (int y = 0; y < size.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < size.width(); ++x, ++count)
                source += (count % 8 == 0 ? "\n    0x" : " 0x") + QByteArray::number(line[x], 16).rightJustified(8, '0')
                    + ',';
        }
        source += "\n};\n";
        entries += "    {" + QByteArray::number(size.width()) + ", " + QByteArray::number(size.height()) + ", " + pixels
            + "},\n";
    }
    source += "} // namespace\n\nextern const DrawnPicture " + name + "[] = {\n" + entries + "};\nextern const int "
        + name + "Count = " + QByteArray::number(argc - 4) + ";\n";
    QFile output(QString::fromLocal8Bit(argv[2]));
    if (!output.open(QIODevice::WriteOnly) || output.write(source) != source.size()) {
        std::fprintf(stderr, "RenderPicture: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
