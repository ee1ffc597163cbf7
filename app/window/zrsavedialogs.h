// The save-option dialogs of Save As, one per file format, built in code. Each list entry shows a
// (translated) word and carries a fixed code; the getters hand over the codes, which are the
// writer's option values. Nothing is remembered: every Save As builds a fresh dialog.
#pragma once

#include <QDialog>
#include <QMap>
#include <QStringList>

#include <initializer_list>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;

// What the three dialogs share: the colour-space list, OK/Cancel and the fixed frame, at least
// the given size and as large as the texts of the font in use need.
class ZrSaveOptionsDialog : public QDialog {
    Q_OBJECT
public:
    QString getColorSpace() const;

public slots:
    void okClicked();

protected:
    struct Entry {
        const char* shown;
        const char* code;
    };
    // `context` is the concrete dialog's class name, its texts' translation context.
    ZrSaveOptionsDialog(const char* context, const char* title, int width, int height);

    QString text(const char* source) const;
    QLabel* label(const char* source, Qt::Alignment alignment);
    QComboBox* combo(const char* objectName, std::initializer_list<Entry> entries, int current);
    QComboBox* colourSpaceCombo();
    // The main layout: the groups, then the button box; then the fixed size that holds them.
    void finish(std::initializer_list<QGroupBox*> groups);

    QComboBox* colorSpaceCombo = nullptr;

private:
    const char* context_;
    QSize frame_; // the least size; the contents may ask for more
};

class ZrSaveJPEGDialog : public ZrSaveOptionsDialog {
    Q_OBJECT
public:
    ZrSaveJPEGDialog();
    QString getQuality() const;
    QString getFormat() const;

private:
    QComboBox* qualityCombo = nullptr;
    QButtonGroup* formatGroup = nullptr;
    QStringList formatCodes;
};

// TIFF and PNG: compression and bit depth in a grid, then the colour space.
class ZrSaveLosslessDialog : public ZrSaveOptionsDialog {
    Q_OBJECT
public:
    QString getCompression() const;
    QString getBitDepth() const;

protected:
    ZrSaveLosslessDialog(const char* context, const char* title, int width, int height,
                         std::initializer_list<Entry> compressions,
                         Qt::Alignment colourLabelAlignment);

private:
    QComboBox* compressionCombo = nullptr;
    QComboBox* bitDepthCombo = nullptr;
};

class ZrSaveTIFFDialog : public ZrSaveLosslessDialog {
    Q_OBJECT
public:
    ZrSaveTIFFDialog();
};

class ZrSavePNGDialog : public ZrSaveLosslessDialog {
    Q_OBJECT
public:
    ZrSavePNGDialog();
    // The dialog offers no interlacing.
    QString getInterlace() const { return QStringLiteral("PNG_NONE"); }
};

// Shows a save-option dialog through the prompt seam; true when it was accepted. Without a user
// (log mode, a scripted answer) the dialog is not shown and keeps its defaults.
bool execSaveOptionsDialog(QDialog& dialog);

// Save As: runs the dialog for the path's suffix (JPG or JPEG, TIF or TIFF, PNG, in any letter
// case) and replaces `options` by its choices as the writer's options plus "FILE_URL" = path;
// any other suffix asks nothing and gives the path alone. False when the dialog was cancelled,
// `options` then unchanged.
bool askSaveOptions(const QString& path, QMap<QString, QString>& options);
