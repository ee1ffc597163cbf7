// Small image files written through OpenImageIO into the test's temporary folder.
#pragma once

#include <OpenImageIO/imageio.h>
#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace zrqtest {

using Attributes = std::function<void(OIIO::ImageSpec&)>;

// A path in the test's temporary folder.
QString fixturePath(const QString& name);

// Writes w x h pixels of n channels (alpha last for 2 and 4, not premultiplied); `values` are in
// the file's sample units (0..255, 0..65535, or 0..1 for float).
QString writeImage(const QString& name, int w, int h, int n, OIIO::TypeDesc type,
                   const std::vector<double>& values, const Attributes& attrs = {}, int tile = 0);

Attributes embed(const QByteArray& icc);
Attributes orientationTag(int o);

// A small file of the format its suffix names (png, jpg or tif) whose header declares width x
// height pixels while its data is that of a 16 x 16 image: what a reader must refuse from the
// header alone.
QString writeDeclaredSize(const QString& name, int width, int height);
// A copy of a file's first `fraction` of bytes, as a copy or download that broke off.
QString writeCutShort(const QString& source, const QString& name, double fraction);
// A file holding exactly `bytes`.
QString writeBytes(const QString& name, const QByteArray& bytes);

} // namespace zrqtest
