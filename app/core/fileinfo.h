// What the file commands show and remember of image files: the information text of an opened
// image, the recent-file list and the name a save writes to.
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

// The path Save As writes to. A name whose extension no image writer knows (the proposed
// "NAME-Edit", or any name typed without one: the file dialog adds none here) gets the chosen
// file type's extension, or the first type's of `filters` when none was chosen; `filters` is the
// dialog's filter text ("Images (*.jpg);; Images(*.tiff *.tif);; ...").
QString pathWithWritableSuffix(const QString& path, const QString& chosenFilter,
                               const QString& filters);
