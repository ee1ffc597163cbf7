// The editor window. For now it holds the opened image and shows it converted for the display;
// the editing controls and the preview pipeline grow here.
#pragma once

#include "imageread.h"

#include <QMainWindow>

class QLabel;

class MyMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MyMainWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~MyMainWindow() override;

    // 0 standalone, 1 plug-in, 2 standalone started with an image file
    int editMode = 0;
    QString filePath;

    bool eventFilter(QObject* watched, QEvent* event) override;

    const EngineImage& image() const { return loaded; }

public slots:
    // True when the file was loaded and is now the window's image. A file that cannot be read
    // (whatever the reader raised) leaves the window's image as it was and says so.
    bool openImage(const QString& path);

signals:
    void editorModeChanged(int mode);
    void imageLoaded(bool loaded);

private:
    void showImage();

    EngineImage loaded;
    QLabel* view = nullptr;
};
