// Draws the program's small pictures (arrows, header backgrounds, the presets panel's icons, the
// check mark) as PNG files that are committed under app/resources. Run after changing a drawing:
//     cmake --build build --target zrq_drawpictures && build/bin/zrq_drawpictures app/resources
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

// Paints each small picture onto a transparent ARGB image with QPainter and saves it as a PNG
// below the folder named on the command line. The table in main pairs a relative path with a
// function that returns the finished image; the loop runs through it in order and stops at the
// first file that cannot be saved. Triangles and line icons share this colour. Line icons go
// through lineIcon, which prepares the painter and hands it to a callback, so that each callback
// holds little more than its own geometry.
const QColor kArrow(221, 221, 221);

QImage canvas(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    // A new QImage has undefined pixels; without this fill, rubbish would show wherever a picture
    // leaves its background bare.
    img.fill(Qt::transparent);
    return img;
}

// A filled triangle in a square picture; points are in units of the side.
QImage triangle(int side, const QVector<QPointF>& unitPoints) {
    QImage img = canvas(side, side);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen would add an outline and make the triangle larger than its points say.
    p.setPen(Qt::NoPen);
    p.setBrush(kArrow);
    QPolygonF pts;
    // With side 20 the point (0.3, 0.2) lands on (6, 4).
    for (const QPointF& u : unitPoints) pts << u * side;
    p.drawPolygon(pts);
    return img;
}

// The group header: a dark bar with a soft gradient, a light top edge and a dark bottom edge.
QImage headerBar(int w, int h) {
    QImage img = canvas(w, h);
    QPainter p(&img);
    // The gradient runs from y = 0 to y = h, so its two colours fall on the top and bottom of the
    // bar whatever its height.
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor(86, 91, 96));
    g.setColorAt(1, QColor(62, 66, 70));
    p.fillRect(img.rect(), g);
    p.setPen(QColor(112, 117, 122));
    p.drawLine(0, 0, w - 1, 0);
    p.setPen(QColor(40, 40, 40));
    // Both edges are painted over the gradient, so they must come after fillRect. The last row is
    // h - 1, row 27 for a bar 28 high.
    p.drawLine(0, h - 1, w - 1, h - 1);
    return img;
}

// A line icon of side 32 in the arrows' colour; the drawing works in units of 1/32.
QImage lineIcon(const std::function<void(QPainter&)>& draw) {
    QImage img = canvas(32, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kArrow, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    draw(p);
    return img;
}

// (dx, dy) points the way the arrow goes and sets its size: each stroke runs back from the tip by
// that vector and sideways by its perpendicular. For the tip (16, 21) and (0, 6) the strokes end
// at (10, 15) and (22, 15).
void arrowHead(QPainter& p, QPointF tip, double dx, double dy) {
    p.drawLine(tip, tip + QPointF(-dx - dy, -dy + dx));
    p.drawLine(tip, tip + QPointF(-dx + dy, -dy - dx));
}

// A tray with an arrow going into it (import) or out of it (export).
QImage trayArrow(bool in) {
    return lineIcon([in](QPainter& p) {
        p.drawPolyline(QPolygonF({{5, 19}, {5, 27}, {27, 27}, {27, 19}}));
        const QPointF top(16, 4), bottom(16, 21);
        p.drawLine(top, bottom);
        if (in)
            arrowHead(p, bottom, 0, 6);
        else
            arrowHead(p, top, 0, -6);
    });
}

// The hump stands on the body's top edge at y = 10, and the lens is centred in the body: 4 + 24 /
// 2 = 16 and 10 + 15 / 2 = 17.5.
void cameraBody(QPainter& p) {
    p.drawRoundedRect(QRectF(4, 10, 24, 15), 3, 3);
    p.drawPolyline(QPolygonF({{11, 10}, {13, 6}, {19, 6}, {21, 10}}));
    p.drawEllipse(QPointF(16, 17.5), 4.5, 4.5);
}

// The camera with a small arrow below it, pointing back (-1) or forward (1).
QImage cameraArrow(int direction) {
    return lineIcon([direction](QPainter& p) {
        // Scaling moves the body's lower edge from 25 to 21.25 and so makes room for the arrow at
        // y = 29. It thins the pen too, from 2.5 to 2.125, until resetTransform brings back the
        // icon's own units for the arrow.
        p.scale(0.85, 0.85);
        cameraBody(p);
        p.resetTransform();
        const double y = 29;
        p.drawLine(QPointF(10, y), QPointF(22, y));
        arrowHead(p, QPointF(direction < 0 ? 10 : 22, y), direction * 4, 0);
    });
}

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plug-in while the application object is built, so this has to be set
    // first. It lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zrq_drawpictures FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Paths are relative to the given folder. Saving does not create folders, so the subfolders
    // named here must exist already.
    const std::pair<const char*, std::function<QImage()>> pictures[] = {
        {"images/right_arrow.png",
         [] {
             return triangle(20, {QPointF(0.3, 0.2), QPointF(0.8, 0.5), QPointF(0.3, 0.8)});
         }},
        {"images/down_arrow.png",
         [] {
             return triangle(20, {QPointF(0.2, 0.3), QPointF(0.8, 0.3), QPointF(0.5, 0.8)});
         }},
        {"images/header-right2.png", [] { return headerBar(260, 28); }},
        {"images/plus.png",
         [] {
             return lineIcon([](QPainter& p) {
                 p.drawLine(QPointF(16, 6), QPointF(16, 26));
                 p.drawLine(QPointF(6, 16), QPointF(26, 16));
             });
         }},
        {"images/trash.png",
         [] {
             return lineIcon([](QPainter& p) {
                 p.drawLine(QPointF(6, 8), QPointF(26, 8));
                 p.drawPolyline(QPolygonF({{12, 8}, {13, 4}, {19, 4}, {20, 8}}));
                 p.drawPolyline(QPolygonF({{8, 8}, {10, 28}, {22, 28}, {24, 8}}));
                 p.drawLine(QPointF(14, 12), QPointF(14, 24));
                 p.drawLine(QPointF(18, 12), QPointF(18, 24));
             });
         }},
        {"images/icons/187Icons/BWIcons187_0000s_0024_ic_action_import.png",
         [] { return trayArrow(true); }},
        {"images/icons/187Icons/BWIcons187_0000s_0028_ic_action_export.png",
         [] { return trayArrow(false); }},
        {"resources/options.png",
         [] {
             return lineIcon([](QPainter& p) {
                 for (int i = 0; i < 3; ++i) {
                     // The three lines lie at y = 8, 16 and 24, with the knobs at x = 11, 20 and
                     // 11.
                     const double y = 8 + 8 * i, knob = i == 1 ? 20 : 11;
                     p.drawLine(QPointF(5, y), QPointF(27, y));
                     // The fill hides the stretch of line under the knob, which is why the line is
                     // drawn first.
                     p.setBrush(QColor(66, 69, 73));
                     p.drawEllipse(QPointF(knob, y), 3, 3);
                     p.setBrush(Qt::NoBrush);
                 }
             });
         }},
        {"images/checkmark.png",
         [] {
             return lineIcon([](QPainter& p) {
                 p.setPen(QPen(kArrow, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                 p.drawPolyline(QPolygonF({{6, 17}, {13, 24}, {26, 8}}));
             });
         }},
        {"resources/camera.png", [] { return lineIcon(cameraBody); }},
        {"resources/camera_undo.png", [] { return cameraArrow(-1); }},
        {"resources/camera_redo.png", [] { return cameraArrow(1); }},
        {"resources/list-white.png",
         [] {
             return lineIcon([](QPainter& p) {
                 for (int i = 0; i < 3; ++i) {
                     const double y = 9 + 7 * i;
                     // With a round-capped pen a single point comes out as a dot as wide as the
                     // pen.
                     p.drawPoint(QPointF(6, y));
                     p.drawLine(QPointF(11, y), QPointF(27, y));
                 }
             });
         }},
    };
    for (const auto& [name, draw] : pictures) {
        const QString path = out.filePath(QLatin1String(name));
        // Pictures saved before a failure stay on disk.
        if (!draw().save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
