// Draws the program's small pictures (arrows, header backgrounds) into a folder, as PNG files
// that are committed under app/resources/images. Run after changing a drawing:
//     cmake --build build --target zrq_drawpictures && build/bin/zrq_drawpictures
//     app/resources/images
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>

#include <cstdio>
#include <functional>

namespace {

const QColor kArrow(221, 221, 221);

QImage canvas(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

// A filled triangle in a square picture; points are in units of the side.
QImage triangle(int side, const QVector<QPointF>& unitPoints) {
    QImage img = canvas(side, side);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kArrow);
    QPolygonF pts;
    for (const QPointF& u : unitPoints) pts << u * side;
    p.drawPolygon(pts);
    return img;
}

// The group header: a dark bar with a soft gradient, a light top edge and a dark bottom edge.
QImage headerBar(int w, int h) {
    QImage img = canvas(w, h);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor(86, 91, 96));
    g.setColorAt(1, QColor(62, 66, 70));
    p.fillRect(img.rect(), g);
    p.setPen(QColor(112, 117, 122));
    p.drawLine(0, 0, w - 1, 0);
    p.setPen(QColor(40, 40, 40));
    p.drawLine(0, h - 1, w - 1, h - 1);
    return img;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zrq_drawpictures FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const std::pair<const char*, std::function<QImage()>> pictures[] = {
        {"right_arrow.png",
         [] {
             return triangle(20, {QPointF(0.3, 0.2), QPointF(0.8, 0.5), QPointF(0.3, 0.8)});
         }},
        {"down_arrow.png",
         [] {
             return triangle(20, {QPointF(0.2, 0.3), QPointF(0.8, 0.3), QPointF(0.5, 0.8)});
         }},
        {"header-right2.png", [] { return headerBar(260, 28); }},
    };
    for (const auto& [name, draw] : pictures) {
        const QString path = out.filePath(QLatin1String(name));
        if (!draw().save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
