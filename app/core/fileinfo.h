// What the file commands show and remember of image files: the information text of an opened
// image and the recent-file list.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// File name, aperture and shutter time (the explanations in parentheses), ", ISO " and the
// camera, from the metadata texts of the file (OpenImageIO's human-readable forms; a missing
// attribute is an empty text).
QString imageInformationText(const QString& path, const QMap<QString, QString>& metadata);

constexpr int kMaxRecentFiles = 12;

// `path` at the front, once; at most kMaxRecentFiles entries.
QStringList withRecentFile(QStringList recent, const QString& path);
// The entries whose files still exist.
QStringList existingFiles(const QStringList& recent);
