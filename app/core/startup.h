// The decisions program start-up takes from its command line and resources, as plain functions.
#pragma once

#include <QByteArray>
#include <QString>

// The single-instance key: the MD5 of the first command-line token, 32 lower-case hex digits.
QString instanceKey(const char* firstToken);

enum class Road { Standalone, Plugin };
// The plug-in road when the first token is the host's fixed name or the second is "-orvandesk".
Road chooseRoad(int argc, const char* const* argv);

// JPG, TIF, PNG, JPEG and TIFF in any case.
bool acceptedImageSuffix(const QString& fileName);

// A style-sheet resource up to its first NUL byte, as Latin-1.
QString styleSheetText(const QByteArray& resource);

// The application font's family for the id that registering the font resource returned.
QString applicationFontFamily(int fontId);
