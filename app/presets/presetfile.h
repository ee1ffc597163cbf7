// The preset file (".vmx"): an XML document root / BrisoltLabs / the version element
// (BrisoltQuenvar Version="6.0.0") / one element per preset, named after it, carrying the
// descriptive attributes / Parameters with the 13 editing values as thousandths.
#pragma once

#include "presetdata.h"

#include <QString>
#include <QVector>

#include <functional>

// How the last file read went.
struct PresetReadReport {
    int read = 0;              // presets handed on
    int skipped = 0;           // presets left out: without a name, or cut off by an XML error
    bool incompatible = false; // a format before version 4 (the user has been told)
    // Why presets are missing: the file's error, the XML's, "a preset without a name", or why
    // a file yielded nothing; empty when the whole file was read.
    QString problem;
    bool whole() const { return skipped == 0 && problem.isEmpty(); }
};

class PresetFileReader {
public:
    // Every entry read is handed to `add` (the presets list appends it).
    using Sink = std::function<void(const PresetData&)>;

    // prefix: the start of the version element's name ("BrisoltQuenvar").
    PresetFileReader(QString prefix, Sink add);

    // The number of entries handed on: 0 when the file is unreadable or of a format before
    // version 4 (which the user is told). Only the version element's children that carry a
    // NAME or Parameters are presets, and only those with a name are handed on. Values are
    // checked on the way in (withFiniteValues()). File and XML errors go to standard error; the
    // entries read before an error stay.
    int readPresetFile(const QString& path);
    // How the last readPresetFile went.
    const PresetReadReport& report() const { return report_; }

private:
    QString prefix;
    Sink add;
    PresetReadReport report_;
};

class PresetFileWriter {
public:
    // Writes the preset as a whole file, replacing `path` only when everything was written; a
    // failure leaves any old file as it was, says why on standard error and returns false.
    // Mod is always written "1" and THUMBURL empty.
    bool writePresetFile(const QString& path, const PresetData& item);
    // The same with several presets in one version element, in order.
    bool writePresetsFile(const QString& path, const QVector<PresetData>& items);
    // Why the last write failed: the system's text ("No space left on device").
    const QString& error() const { return error_; }

private:
    QString error_;
};

// Replaces the file at `path` by `bytes` only once all of them are written; false, with the line
// "Error: Cannot write file PATH: REASON" on standard error and REASON in `why`, otherwise (any
// old file then stays).
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* why = nullptr);
// Reads a whole file; false, with "Error: Cannot read file PATH: REASON" on standard error and
// REASON in `why`, when it cannot.
bool readWholeFile(const QString& path, QByteArray* bytes, QString* why = nullptr);
// One line on standard error.
void writeErrorLine(const QString& text);
// Writes "Error: WHAT PATH: REASON" on standard error and REASON into `why`; false.
bool fileFailure(const char* what, const QString& path, const QString& reason, QString* why);

// Takes one preset out of its file, the `index`-th as the reader counts them, which must still be
// named `name`: the file goes when it holds no other preset, otherwise it is rewritten without
// that preset's element (atomically; the other presets stay as they were written). False, with
// a line on standard error and the reason in `why`, when the file cannot be read, parsed or
// written, or no longer holds that preset there; `failedStep` then says what was being done.
enum class PresetRemovalStep { Reading, Removing, Rewriting };
bool removePresetFromFile(const QString& path, const QString& prefix, int index,
                          const QString& name, QString* why = nullptr,
                          PresetRemovalStep* failedStep = nullptr);

// The preset's element name: NAME with spaces as "_", and whatever else XML does not allow in a
// name as "_" too (the reader never uses it, so the file stays well-formed whatever the name).
QString presetElementName(const QString& name);
