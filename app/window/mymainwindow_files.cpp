// The editor window's file commands: open, recent files, save, save as, closing unsaved work.
#include "mymainwindow.h"
#include "mymainwindow_p.h"

#include "appidentity.h"
#include "fileinfo.h"
#include "imageread.h"
#include "imageview.h"
#include "imagewrite.h"
#include "mixpanel.h"
#include "navview.h"
#include "prompts.h"
#include "tracelog.h"
#include "zrimage.h"
#include "zrsavedialogs.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QTimer>

#include <cstdio>

// Clears the previous failure first, so that what openImage reports always belongs to this read.
// The leading :: picks the free reader function, which fills loaded; only a successful read is
// adopted, and a false return leaves the cause in loadFailure for the caller.
bool MyMainWindow::loadImageFile(const QString& path) {
    loadFailure = ReadFailure();
    if (!::loadImageFile(path, loaded, &loadFailure)) return false;
    adoptLoadedImage();
    return true;
}

// The window keeps plain pointers into buffers that loaded owns, so pixels and alphaPlane are good
// only until loaded is filled again. The processed copy of the previous photo is dropped here,
// because saveImage would otherwise read it with the new width, height and row lengths. The signal
// goes out last, when all members describe the same photo.
void MyMainWindow::adoptLoadedImage() {
    pixelType = loaded.pixelType;
    width = loaded.width;
    height = loaded.height;
    rowBytes = loaded.rowBytes;
    alphaRowBytes = loaded.alphaRowBytes;
    pixels = loaded.pixels.get();
    alphaPlane = loaded.alphaPlane.get();
    processedPixels.reset();
    emit imageLoaded(true);
}

// Returns true only if this very path was loaded. On failure filePath and imageSpec keep their
// earlier values, and a batch gets a plain false without a box that would hold it up.
bool MyMainWindow::openImage(const QString& path) {
    // Loading replaces the buffers a running engine call works on.
    if (engineRunning()) {
        traceValue("ZQ-MainWindow::openImage(), refused while processing", path);
        return false;
    }
    bool ok = false;
    try {
        ok = loadImageFile(path);
    } catch (const std::exception& e) {
        // Whatever the reader lets through is an unreadable file, never the end of the program.
        std::fprintf(stderr, "Could not read %s: %s\n", path.toLocal8Bit().constData(), e.what());
        loadFailure = ReadFailure{ReadFailure::Damaged, std::string(), e.what()};
    }
    if (!ok) {
        if (batching) return false;
        // The box names the cause; the image library's own words are there on request.
        PromptRequest r;
        r.icon = PromptIcon::Warning;
        r.title = tr(ZRQ_PRODUCT);
        r.text = loadFailureMessage(loadFailure) + tr("\nDo you want to try another image?");
        r.detail = QString::fromStdString(loadFailure.technical);
        r.buttons = {{QStringLiteral("Yes"), QString()}, {QStringLiteral("No"), QString()}};
        r.defaultCode = QStringLiteral("No");
        // Yes goes through open(), so its checks for a running engine and for unsaved work apply
        // again. The false that follows speaks of the path given here, whatever open() loads in
        // the meantime.
        if (Prompts::ask(r).code == QLatin1String("Yes")) open();
        return false;
    }
    filePath = path;
    // Taken over before the batch returns, since saveImage hands imageSpec to the writer in a
    // batch as well.
    imageSpec = gReadImageSpec;
    if (batching) return true;
    std::map<std::string, std::string> attributes;
    specAttributesToMap(imageSpec, attributes);
    QMap<QString, QString> metadata;
    // Reading through c_str() ends the text at its first zero byte, so padding after a metadata
    // value is not shown.
    for (const auto& [name, text] : attributes)
        metadata.insert(QString::fromStdString(name), QString::fromUtf8(text.c_str()));
    headerLabel->clear();
    headerLabel->setText(imageInformationText(path, metadata));
    if (editMode == Standalone) {
        QSettings().setValue(QStringLiteral("RecentFolder"), QFileInfo(path).absolutePath());
        recentFiles = withRecentFile(recentFiles, path);
        refreshRecentFileActions();
    }
    return true;
}

// The list is filtered before the menu is filled, so entries and actions match by index. Index 0
// becomes "&1 name", which makes the digit the menu key. The full path travels in the action's
// data, where openRecentFile finds it; actions beyond the end of the list are hidden.
void MyMainWindow::refreshRecentFileActions() {
    recentFiles = existingFiles(recentFiles);
    for (int i = 0; i < kMaxRecentFiles; ++i) {
        QAction* a = recentFileActs[i];
        if (!a) return;
        if (i < recentFiles.size()) {
            a->setText(tr("&%1 %2").arg(i + 1).arg(QFileInfo(recentFiles[i]).fileName()));
            a->setData(recentFiles[i]);
            a->setVisible(true);
        } else {
            a->setVisible(false);
        }
    }
}

// The remembered folder wins. Without one the fallback is Pictures if it exists under the home
// folder, otherwise the home folder itself.
QString MyMainWindow::recentFolder() {
    const QString pictures = QDir::homePath() + QDir::separator() + QStringLiteral("Pictures");
    return QSettings()
        .value(QStringLiteral("RecentFolder"),
               QDir(pictures).exists() ? pictures : QDir::homePath())
        .toString();
}

void MyMainWindow::open() {
    if (putOffPastPreview(QStringLiteral("open"), [this] { open(); })) return;
    // The engine is tested first, so the question about unsaved changes is not asked for an open
    // that would be refused anyway. A cancelled question or a failed save ends the command here.
    if (engineRunning() || !maybeSave()) return;
    const QString path =
        Prompts::openFile(tr("Open File"), recentFolder(),
                          QStringLiteral("Images (*.png *.tif *.tiff *.jpg *.jpeg *.jp2)"));
    if (!path.isEmpty()) openImage(path);
}

// True means that the file has been written. A call put off past the preview returns false, so
// maybeSave does not let its caller discard the result before the later save has run.
bool MyMainWindow::saveAs() {
    if (putOffPastPreview(QStringLiteral("saveAs"), [this] { saveAs(); })) return false;
    if (engineRunning() || !pixels) return false;
    QSettings settings;
    const QFileInfo opened(filePath);
    const QString folder =
        settings.value(QStringLiteral("SaveToFolder"), opened.absolutePath()).toString();
    // For shot.tif the suggestion is shot-Edit, without a suffix: the suffix is settled from the
    // chosen filter once the dialog has closed.
    const QString suggested =
        folder + QStringLiteral("/") + opened.baseName() + QStringLiteral("-Edit");
    const QString filters = QStringLiteral("Images (*.jpg);; Images(*.tiff *.tif);; Images(*.png)");
    QString chosenFilter;
    const QString picked = Prompts::saveFile(tr("Save File"), suggested, filters, &chosenFilter);
    if (picked.isEmpty()) return false;
    // Before any processing: a name the writer cannot take would only fail after it.
    const QString path = pathWithWritableSuffix(picked, chosenFilter, filters);
    settings.setValue(QStringLiteral("SaveToFolder"), QFileInfo(path).absolutePath());
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir()) {
        showSaveFailed(tr("The folder %1 does not exist.")
                           .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath())));
        return false;
    }
    QMap<QString, QString> options;
    if (!askSaveOptions(path, options)) return false;
    return processAndSave(options);
}

// Writes to the opened file's own path and passes true, which makes saveImage hand the writer the
// identity of the file as it was loaded.
void MyMainWindow::save() {
    if (putOffPastPreview(QStringLiteral("save"), [this] { save(); })) return;
    if (filePath.isEmpty() || engineRunning()) return;
    processAndSave({{QString::fromLatin1(saveoption::kFileUrl), filePath}}, true);
}

// Each save starts with a new full-size run, so the file matches the current parameters and not an
// older result. A code other than 1 stops before anything is written. The options must hold the
// target under kFileUrl, because saveImage takes the path from there.
bool MyMainWindow::processAndSave(const QMap<QString, QString>& options, bool overOpenedPhoto) {
    if (processFullImage() != 1) {
        mainwindow::showProcessingError();
        return false;
    }
    QString why;
    if (!saveImage(options, &why, overOpenedPhoto)) {
        showSaveFailed(why);
        return false;
    }
    // Only a written file clears the mark: a failed save still asks before closing.
    unsavedResult = false;
    return true;
}

void MyMainWindow::showSaveFailed(const QString& why) {
    qDebug("Save Image Failed!");
    PromptRequest r;
    r.kind = PromptKind::Message;
    r.icon = PromptIcon::Warning;
    r.title = QStringLiteral("BrisoltQuenvar");
    r.text = tr("Save Image Failed!");
    r.informative = why;
    r.buttons = {{QStringLiteral("Ok"), QString()}};
    r.defaultCode = QStringLiteral("Ok");
    Prompts::ask(r);
}

bool MyMainWindow::saveImage(const QMap<QString, QString>& options, QString* why,
                             bool overOpenedPhoto) {
    // Without a finished run there is nothing to write; why stays untouched in this case and is
    // filled only when the writer fails.
    if (!processedPixels) return false;
    cv::Mat image;
    // Colour comes from the processed copy, alpha from the loaded photo. One rowBytes serves
    // source and result because processFullImage keeps the row length of the source.
    fromEngineLayout(width, height, processedPixels.get(), alphaPlane, rowBytes, alphaRowBytes,
                     image);
    SaveOptions writerOptions;
    for (auto it = options.begin(); it != options.end(); ++it) {
        qDebug() << it.key() + QStringLiteral(": ") + it.value();
        writerOptions[it.key().toStdString()] = it.value().toUtf8().toStdString();
    }
    // The path as the file system spells it.
    const QString url = options.value(QString::fromLatin1(saveoption::kFileUrl));
    // Must follow the loop, which has stored the same key as UTF-8; this replaces it with the file
    // system's encoding.
    writerOptions[saveoption::kFileUrl] = QFile::encodeName(url).toStdString();
    std::string& path = writerOptions[saveoption::kFileUrl];
    std::string error;
    SaveIdentity identity;
    if (overOpenedPhoto) identity.required = loaded.file;
    const bool written = writeImageFile(path, image, imageSpec, writerOptions, &error, &identity);
    if (!written && why) *why = QString::fromStdString(error);
    // The opened photo's name now holds the saved file: a later Save writes over that one.
    if (written && loaded.file.known() && identity.replaced == loaded.file)
        loaded.file = identity.saved;
    return written;
}

void MyMainWindow::saveInPlaceAndClose() {
    if (engineRunning()) return;
    // Closes only once the file is written; a failure says so and leaves the window open.
    if (!processAndSave({{QString::fromLatin1(saveoption::kFileUrl), filePath}}, true)) return;
    // With this as context the timer is dropped if the window is destroyed within the second.
    QTimer::singleShot(1000, this, &QWidget::close);
}

void MyMainWindow::openRecentFile() {
    auto* a = qobject_cast<QAction*>(sender());
    if (!a) return;
    // The path is read now because sender() names the action only while its signal is being
    // delivered, not when a put-off command runs later.
    const QString path = a->data().toString();
    // The path is part of the key, so choosing one file twice during a preview queues it once,
    // while two different files are queued separately.
    if (putOffPastPreview(QStringLiteral("open ") + path, [this, path] { openRecent(path); }))
        return;
    openRecent(path);
}

void MyMainWindow::openRecent(const QString& path) {
    if (engineRunning() || !maybeSave()) return;
    openImage(path);
}

void MyMainWindow::exit() {
    close();
}

// The order matters: createImageData comes first because both views take their images from it, and
// the presets are loaded before doPreProcessing, which enters the first one in the list. GUI and
// presets are set up for the first image only.
void MyMainWindow::onImageLoaded(bool isLoaded) {
    if (editMode == Standalone && saveAct) {
        saveAct->setEnabled(isLoaded);
        saveAsAct->setEnabled(isLoaded);
    }
    if (!isLoaded) return;
    createImageData();
    imageView->setImage(imageData->viewImagePtr());
    navView->setImage(imageData->sourceViewImage());
    setupConnections();
    resetViewForNewImage();
    if (!firstImageLoaded) {
        firstImageLoaded = true;
        setEnableGUI(true);
        loadPresets();
    }
    if (!batching) imageWidget()->setZoom(0.0);
    doPreProcessing(true);
    if (batching) return;
    doViewChanged();
    if (allowUsageData)
        analytics->track(QStringLiteral("imageLoaded"),
                         UsageEvents::imageLoaded(editMode, width, height, pixelType == 3));
}

// Answers whether the caller may go on. Yes depends on saveAs succeeding, No goes on and leaves
// the mark set, Cancel stops.
bool MyMainWindow::maybeSave() {
    if (!unsavedResult) return true;
    const QString answer =
        Prompts::message(PromptIcon::Warning, tr(ZRQ_PRODUCT),
                         tr("There are unsaved changes.\nDo you want to save your changes?"),
                         {QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel")},
                         QStringLiteral("Cancel"));
    if (answer == QLatin1String("Yes")) return saveAs();
    return answer == QLatin1String("No");
}

// Closing asks less often than opening does: only in the standalone editor, and only if a result
// exists whose parameters differ from the neutral ones.
bool MyMainWindow::maybeSaveBeforeClose() {
    if (editMode != Standalone || !unsavedResult || !paramsModified()) return true;
    return maybeSave();
}

void MyMainWindow::closeEvent(QCloseEvent* event) {
    // A batch works on the window's image between its files too: it is ended with its Abort.
    if (batching) {
        event->ignore();
        return;
    }
    // Closing frees what a running engine call works on: it happens once the call returns.
    if (engineRunning()) {
        event->ignore();
        QPointer<MyMainWindow> self(this);
        // The event is refused now and close() is called anew later, so all checks run again then.
        // The guarded pointer covers a window that is gone by that time.
        gImProc->runWhenIdle([self] {
            if (self) self->close();
        });
        return;
    }
    if (maybeSaveBeforeClose()) {
        // A plug-in window closed by the window system before OK has run is a cancel, not an
        // error the host would be told about.
        if (editMode == Plugin && errorCode == -1 && !fullRunDone) errorCode = 1;
        writeSettings();
        event->accept();
    } else {
        event->ignore();
    }
}
