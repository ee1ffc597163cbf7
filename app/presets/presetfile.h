// The preset file (".vmx"): an XML document root / BrisoltLabs / the version element
// (BrisoltQuenvar Version="6.0.0") / one element per preset, named after it, carrying the
// descriptive attributes / Parameters with the 13 editing values as thousandths.
#pragma once

#include "presetdata.h"

#include <QString>

#include <functional>

class PresetFileReader {
public:
    // Every entry read is handed to `add` (the presets list appends it).
    using Sink = std::function<void(const PresetData&)>;

    // prefix: the start of the version element's name ("BrisoltQuenvar").
    PresetFileReader(QString prefix, Sink add);

    // The number of entries handed on: 0 when the file is unreadable or of a format before
    // version 4 (which the user is told). Values are checked on the way in (sanitized()). File
    // and XML errors go to standard error; the entries read before an error stay.
    int readPresetFile(const QString& path);

private:
    QString prefix;
    Sink add;
};

class PresetFileWriter {
public:
    // Writes the preset as a whole file, replacing `path` only when everything was written; a
    // failure leaves any old file as it was, says why on standard error and returns false.
    // Mod is always written "1" and THUMBURL empty.
    bool writePresetFile(const QString& path, const PresetData& item);
};

// The preset's element name: NAME with spaces as "_", and whatever else XML does not allow in a
// name as "_" too (the reader never uses it, so the file stays well-formed whatever the name).
QString presetElementName(const QString& name);
