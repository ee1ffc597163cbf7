#include "imagefixtures.h"

#include "zrqtest.h"

namespace zrqtest {

QString fixturePath(const QString& name) {
    return environment().root() + "/" + name;
}

QString writeImage(const QString& name, int w, int h, int n, OIIO::TypeDesc type,
                   const std::vector<double>& values, const Attributes& attrs, int tile) {
    const QString path = fixturePath(name);
    const std::string p = path.toStdString();
    auto out = OIIO::ImageOutput::create(p);
    if (!out) qFatal("no writer for %s", p.c_str());
    OIIO::ImageSpec spec(w, h, n, type);
    if (tile) {
        spec.tile_width = spec.tile_height = tile;
    }
    if (n == 2 || n == 4) spec.alpha_channel = n - 1;
    spec.attribute("oiio:UnassociatedAlpha", 1);
    if (attrs) attrs(spec);
    if (!out->open(p, spec)) qFatal("cannot open %s: %s", p.c_str(), out->geterror().c_str());
    std::vector<float> f(values.begin(), values.end());
    const double scale = type == OIIO::TypeDesc::UINT8    ? 255.0
                         : type == OIIO::TypeDesc::UINT16 ? 65535.0
                                                          : 1.0;
    for (float& v : f) v = float(v / scale);
    out->write_image(OIIO::TypeDesc::FLOAT, f.data());
    out->close();
    return path;
}

Attributes embed(const QByteArray& icc) {
    return [icc](OIIO::ImageSpec& s) {
        s.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, icc.size()),
                    icc.constData());
    };
}

Attributes orientationTag(int o) {
    return [o](OIIO::ImageSpec& s) { s.attribute("Orientation", o); };
}

} // namespace zrqtest
