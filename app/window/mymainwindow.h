// The editor window: owns the image being edited and its parameters, builds the widget tree
// around the image view and navigator, runs the noise estimate and the full-size processing,
// and acts on OK and CANCEL by editor mode. Its members live in files by concern:
// mymainwindow.cpp (construction), _params, _view, _apply, _files, _help, and batchcommand.cpp;
// mymainwindow_p.h holds what they share.
#pragma once

#include "firsttimeui.h"
#include "imagedata.h"
#include "imageread.h"
#include "params.h"
#include "zrimproc.h"

#include <OpenImageIO/imageio.h>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QProgressDialog>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class BatchProgressDialog;
class ImageView;
class NavView;
class QAbstractButton;
class QAction;
class QButtonGroup;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QProgressDialog;
class QScrollArea;
class QSplitter;
class QTimer;
class QToolButton;
class QGroupBox;
class Mixpanel;
class QListWidgetItem;
class ZrImage;
class ZrPresets;
class ZrUpdateManager;
class ZrSlider;

class MyMainWindow : public QMainWindow, public ImageDataOwner {
    Q_OBJECT
public:
    enum EditMode { Standalone = 0, Plugin = 1, CommandLineFile = 2 };

    // Plug-in form: over the host's pixels (never freed here), with the host's parameters.
    MyMainWindow(int width, int height, uint8_t* pixels, int rowBytes, int pixelType,
                 const piParam* initialParams, bool noUI, QWidget* parent = nullptr,
                 Qt::WindowFlags flags = {});
    // Standalone form: empty until the user opens a file.
    explicit MyMainWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~MyMainWindow() override;

    // Estimates the noise of a new image once, turns relative parameters absolute and prepares
    // the first preview; always true.
    bool doPreProcessing(bool showUI);
    // The noise reduction of the whole image into a processed copy (the source stays as it
    // was); the engine's result: 1 done, 0 cancelled, other values failures.
    int processFullImage();
    // The processed copy of the last successful full-size run (same layout as `pixels`), or
    // null.
    const uint8_t* processedImage() const { return processedPixels.get(); }
    // Writes the processed copy into the source buffer (the host's, in a plug-in run) when the
    // run ended applied (errorCode 0); false otherwise.
    bool applyResultToSource();
    // The parameters to hand on (host, next batch file): relative to the noise estimate when
    // the user works that way, otherwise `params` itself.
    piParam resultParameters() const;

    // The monitor profile changed (it is first known once the window is shown): the views are
    // converted again.
    void displayProfileChanged();
    bool openImage(const QString& path);
    // Why the last openImage failed, in a clause ("the file is damaged or incomplete").
    QString loadFailureReason() const { return readFailureReason(loadFailure); }
    // Writes the processed result of the last full-size run with the given options ("FILE_URL"
    // and the format's); false with the reason when nothing was written. With `overOpenedPhoto`
    // (Save, OK) only the file that was opened is replaced, while its name still holds it.
    bool saveImage(const QMap<QString, QString>& options, QString* why = nullptr,
                   bool overOpenedPhoto = false);
    void saveInPlaceAndClose();
    void refreshRecentFileActions();
    // Where Open starts: the folder of the last opened file, else ~/Pictures or home.
    static QString recentFolder();
    QAction* recentFileAction(int i) const { return recentFileActs[i]; }
    QString informationText() const;
    bool loadImageFile(const QString& path);
    bool paramsModified() const;
    void setInitialParameters(const piParam& p);
    void resetParameters();
    void updateParamRecord();
    void updateSliders();
    bool maybeSave();
    bool maybeSaveBeforeClose();
    void resetViewForNewImage();

    // ImageDataOwner
    const piParam& currentParams() const override { return params; }
    int previewChannelId() const override;
    int brightnessId() const override;
    void setProgressText(const QString& text) override { progressText = text; }
    void setParameters(const piParam& p) override;
    bool updateProgressDialog(int done, int total, bool closeWhenDone) override;
    void updateProgressBar(int done, int total) override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Commits what a value box holds typed but not yet committed, as Return would, so that the
    // next action reads the value the box shows; whether there was any. The event filter calls
    // it before every press, shortcut, key the box passes on, drop and close of this window.
    bool commitTypedValues();

    // Whether an engine call runs: commands that would replace, save or close the image wait.
    static bool engineRunning();

    MyImageData* imageDataObject() const { return imageData.get(); }
    ImageView* imageArea() const { return imageView; }
    NavView* navigator() const { return navView; }
    ZrImage* imageWidget() const;
    QToolButton* okButtonWidget() const { return okButton; }
    QToolButton* cancelButtonWidget() const { return cancelButton; }
    QProgressDialog* currentProgressDialog() const { return progressDialog; }
    QProgressBar* progressBarWidget() const { return progressBar; }
    QToolButton* zoomOptionsButton() const { return zoomOptions; }
    ZRFirstTimeUI* firstTimeGuide() const { return guide; }
    ZrSlider* slider(const QString& key) const;
    QAbstractButton* groupHeader(int group) const { return groupHeaders[group]; }
    QAbstractButton* debandingBox(int id) const;
    QAbstractButton* channelButton(int id) const { return channelButtons[id]; }
    QAbstractButton* brightnessButton(int id) const { return brightnessButtons[id]; }
    QToolButton* resetButtonWidget() const { return resetButton; }
    QToolButton* undoButtonWidget() const { return undoButton; }
    QToolButton* redoButtonWidget() const { return redoButton; }
    ZrPresets* presetsWidget() const { return presetsPanel; }
    // The presets panel lists the categories of the presets folder.
    void loadPresets();

    int errorCode = -1;
    bool progressActive = false;
    bool noiseEstimated = false;
    bool spaceToggleEnabled = true;
    bool spaceHeld = false;
    bool mouseHeld = false;
    int historyStatus = 0;
    int toolId = 4;
    int viewMode = 1;
    uint8_t* pixels = nullptr;
    int rowBytes = 0;
    int pixelType = 3;
    int width = 0;
    int height = 0;
    piParam params = piParam::defaults();
    QMap<QString, double> paramMap;
    std::vector<piParam> snapshots;
    int snapshotIndex = 0;
    int previewChannel = 0;
    int brightnessLevel = 0;
    NoiseEstimate noiseEstimate;
    QString progressText;
    QString zoomText;
    bool leftCollapsed = false;
    bool rightCollapsed = false;
    bool noUI = false;
    int editMode = Standalone;
    OIIO::ImageSpec imageSpec;
    QString filePath;
    bool unsavedResult = false;
    bool firstImageLoaded = false;
    QStringList recentFiles;
    uint8_t* alphaPlane = nullptr;
    int alphaRowBytes = 0;
    QString appDataPath;
    bool batching = false;
    bool allowUsageData = true;
    // The batch dialog's file bar while a batch runs.
    QProgressBar* batchFileBar = nullptr;
    ZrUpdateManager* updateManager = nullptr;
    Mixpanel* analytics = nullptr;
    // The progress dialog while a batch runs, else null.
    BatchProgressDialog* batchProgressDialog = nullptr;
    // The last batch: files counted, completed and failed, and whether it was aborted.
    int batchFileCount = 0;
    int batchDoneCount = 0;
    int batchFailedCount = 0;
    bool batchAborted = false;

signals:
    void modeChange(const QRect& rect, int mode);
    void requestUpdate(const QRect& rect);
    void requestUndoRedo(int command);
    void paramsChanged(const piParam* params);
    void previewModeChanged(const QRect& rect, int channel, int level);
    void editorModeChanged(int mode);
    void devicePixelRatioChanged(float ratio);
    void imageLoaded(bool loaded);
    void filePathChanged(const QString& path);
    void canAcceptDrops(bool accept);

public slots:
    void setEnableUndoReDo(int status);
    void applyPreset(QListWidgetItem* item);
    void captureSnapshot();
    void gotoPrevSnap();
    void gotoNextSnap();
    void doViewChanged();
    void okClicked();
    void cancelClicked();
    void showFirstTimeUI();
    void undoToolButtonClicked();
    void redoToolButtonClicked();
    void previewButtonPressed(int id);
    void showOriginal();
    void showProcessed();
    void zoomIn();
    void zoomOut();
    void zoom100();
    void zoom50();
    void zoomFit();
    void zoom400();
    void zoom300();
    void zoom200();
    void toggleZoom();
    void handleResizeTimerEvent();
    void moveLeftSplitter();
    void moveRightSplitter();
    void doDisplayOriginal(bool pressed);
    void handleMainSplitter(int pos, int index);
    void open();
    void openRecentFile();
    void openRecent(const QString& path);
    void save();
    bool saveAs();
    void batchProcess();
    void doResetAll();
    void doSliderChange(ZrSlider* slider);
    void doDMDChange(int id);
    void doModeChange(int id);
    void doBrightnessChange(int id);
    void forcedShowFirstTimeUI();
    void onFirstTimeUiClosed();
    void doPreferences();
    void checkForUpdate();
    void getUserGuide();
    void goToSupportUrl();
    void goToProductUrl();
    void goToForumUrl();
    void goToTutorialUrl();
    void doAbout();
    void exit();
    void onImageLoaded(bool loaded);
    void onEditorModeChanged(int mode);
    void setEnableGUI(bool enable);
    void onProcDone();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool processAndSave(const QMap<QString, QString>& options, bool overOpenedPhoto = false);
    void reportSkippedFiles(const QStringList& skipped);
    // "Save Image Failed!" with the reason.
    void showSaveFailed(const QString& why);
    // Makes the buffers in `loaded` the current image.
    void adoptLoadedImage();
    void createViews(QImage* viewImage, QImage* sourceViewImage);
    void setupUI();
    QWidget* createResetBar();
    QGroupBox* createPreviewModeBox();
    void createParameterGroups();
    QWidget* createZoomToolBar();
    void createMoreMenuActions();
    void createMoreMenu();
    void createActions();
    void createMenus();
    bool handleSpace(QObject* watched, QKeyEvent* key);
    // Whether `o` is this window, its platform window, one of its widgets or an object (an
    // action) that belongs to it.
    bool belongsHere(const QObject* o) const;
    // Whether the event is an action that must find typed values committed.
    bool actsOnTypedValues(QObject* watched, QEvent* event) const;
    // Input for this window that arrives while a typed value is committed (its preview pumps
    // events): kept, and handed on in order once the commit is over; whether it was kept.
    bool holdInput(QObject* watched, QEvent* event);
    void releaseHeldInput();
    void openWebPage(const char* path);
    void init();
    void readSettings();
    void writeSettings();
    void setupConnections();
    void createImageData();
    void setZoomStep(double factor);
    void updateZoomDisplay();
    bool viewKey(const QKeyEvent* key) const;
    void toggleSidePanel(QFrame* column, QToolButton* toggle, bool& collapsed,
                         const char* shownIcon, const char* hiddenIcon);
    void recallSnapshot();
    // Parameters changed by anything but a preset: the presets list selects none.
    void leavePreset();
    QRect visibleRect() const;

    // Typed values being committed (nested); the input held meanwhile, in arrival order.
    int inputHold = 0;
    std::vector<std::pair<QPointer<QObject>, QEvent*>> heldInput;
    // A command given while a preview is made runs once the preview is done; true when it was put
    // off. Given again meanwhile, it still runs once.
    bool putOffPastPreview(const QString& command, std::function<void()> run);
    void runPutOff(const QString& command, std::function<void()> run);
    QSet<QString> putOffCommands;
    bool destroying = false;

    std::unique_ptr<MyImageData> imageData;
    EngineImage loaded;      // the standalone source buffers
    ReadFailure loadFailure; // why the last open failed
    std::unique_ptr<uint8_t[]> processedPixels;
    bool fullRunDone = false;
    QPointer<QProgressDialog> progressDialog;
    QPointer<ZRFirstTimeUI> guide;

    ImageView* imageView = nullptr;
    NavView* navView = nullptr;
    ZrPresets* presetsPanel = nullptr;
    QToolButton* okButton = nullptr;
    QToolButton* cancelButton = nullptr;
    QToolButton* menuButton = nullptr;
    QToolButton* zoomToggle = nullptr;
    QToolButton* zoomOptions = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* progressLabel = nullptr;
    QLabel* noteLabel = nullptr;
    QToolButton* leftToggle = nullptr;
    QToolButton* rightToggle = nullptr;
    QToolButton* originalButton = nullptr;
    QToolButton* processedButton = nullptr;
    QButtonGroup* viewButtons = nullptr;
    QLabel* headerLabel = nullptr;
    QScrollArea* paramScrollArea = nullptr;
    QFrame* presetsColumn = nullptr;
    QFrame* paramColumn = nullptr;
    QSplitter* mainSplitter = nullptr;
    QTimer* resizeTimer = nullptr;
    QToolButton* undoButton = nullptr;
    QToolButton* redoButton = nullptr;
    QToolButton* resetButton = nullptr;
    QAbstractButton* channelButtons[5] = {};
    QAbstractButton* brightnessButtons[3] = {};
    QAbstractButton* groupHeaders[3] = {};
    QAbstractButton* snapshotCaptureButton = nullptr; // on the presets panel, once it exists
    QGroupBox* previewModeBox = nullptr;
    QButtonGroup* channelGroup = nullptr;
    QButtonGroup* brightnessGroup = nullptr;
    QFrame* groupFrames[3] = {};
    QButtonGroup* dmdButtons = nullptr;
    std::vector<ZrSlider*> sliders;
    QMenu* moreMenu = nullptr;
    QList<QAction*> moreActions; // null: a separator
    // File actions exist only in the standalone form.
    QAction* openAct = nullptr;
    QAction* recentFileActs[12] = {};
    QMenu* recentFilesMenu = nullptr;
    QAction* saveAct = nullptr;
    QAction* saveAsAct = nullptr;
    QAction* exitAct = nullptr;
    QAction* batchAct = nullptr;
    QAction* preferencesAct = nullptr;
    QAction* aboutAct = nullptr;
    QAction* supportAct = nullptr;
    QAction* productAct = nullptr;
    QAction* forumAct = nullptr;
    QAction* tutorialAct = nullptr;
    QAction* userGuideAct = nullptr;
    QAction* startupGuideAct = nullptr;
    QAction* undoAct = nullptr;
    QAction* redoAct = nullptr;
    QAction* zoomInAct = nullptr;
    QAction* zoomOutAct = nullptr;
    QAction* fitAct = nullptr;
    QAction* actualAct = nullptr;
};
