// The editor window's construction: widgets, layout, menus, actions, settings, connections.
#include "mymainwindow.h"

#include "appdelegate.h"
#include "appidentity.h"
#include "buildstamp.h"
#include "imageview.h"
#include "mixpanel.h"
#include "navview.h"
#include "presetfolders.h"
#include "programerror.h"
#include "prompts.h"
#include "startup.h"
#include "tracelog.h"
#include "updatemanager.h"
#include "webservice.h"
#include "windowgeometry.h"
#include "zrbuttons.h"
#include "zrimage.h"
#include "zrpresets.h"
#include "zrslider.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWhatsThis>

#include <cstdio>

namespace {

QString resourceText(const char* name) {
    QFile f(QString::fromLatin1(name));
    return f.open(QIODevice::ReadOnly) ? styleSheetText(f.readAll()) : QString();
}

// CustomizeWindowHint turns off the default title-bar hints, so only the ones listed with it
// remain; the close button is absent because its hint is not named. The plug-in window takes these
// flags in setupUI, a CommandLineFile window later in onEditorModeChanged.
constexpr Qt::WindowFlags kNoCloseButton = Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                           Qt::WindowMinimizeButtonHint |
                                           Qt::WindowMaximizeButtonHint;

} // namespace

// Plug-in start: the host's image is there from the beginning, so the image data is built first
// and createViews gets its image pointers from it. setupConnections has to follow createViews,
// because it returns without connecting anything unless both the image data and the image widget
// exist. The host's buffer is kept as a bare pointer and must stay valid while the window works on
// it.
MyMainWindow::MyMainWindow(int w, int h, uint8_t* hostPixels, int hostRowBytes, int type,
                           const piParam* initialParams, bool withoutUI, QWidget* parent,
                           Qt::WindowFlags flags)
    : QMainWindow(parent, flags) {
    trace("ZQ-MainWindow::MainWindow()", TraceMarker::Begin);
    // Set before setupUI and init, which choose button texts, actions, menus, window flags and
    // settings by it.
    editMode = Plugin;
    noUI = withoutUI;
    imageData = std::make_unique<MyImageData>(this);
    imageData->setSourceImage(w, h, hostPixels, hostRowBytes, type);
    pixels = hostPixels;
    rowBytes = hostRowBytes;
    pixelType = type;
    width = w;
    height = h;
    imageSpec = OIIO::ImageSpec(w, h, 4, OIIO::TypeDesc::UINT8);
    createViews(imageData->viewImagePtr(), imageData->sourceViewImage());
    setupUI();
    init();
    resetViewForNewImage();
    setupConnections();
    setInitialParameters(initialParams ? *initialParams : piParam::defaults());
    loadPresets();
    // The first-run guide needs a window to show over.
    if (!noUI) QTimer::singleShot(1000, this, &MyMainWindow::showFirstTimeUI);
    trace("ZQ-MainWindow::mainWindow()  - end", static_cast<const void*>(this));
}

// Standalone start: there is no image yet, so the views are made with null images, no image data
// exists and setupConnections is not called. What this constructor connects involves only the
// window and imageView, which lasts as long as the window; links to an image's own objects have to
// wait until an image is open.
MyMainWindow::MyMainWindow(QWidget* parent, Qt::WindowFlags flags) : QMainWindow(parent, flags) {
    editMode = Standalone;
    noUI = false;
    createViews(nullptr, nullptr);
    imageView->setAcceptDrops(true);
    setupUI();
    init();
    // Must come after init: readSettings opens the parameter groups with click(), which does
    // nothing on a disabled button, and this call disables the scroll area that holds their
    // headers.
    setEnableGUI(false);
    resetParameters();
    connect(this, &MyMainWindow::imageLoaded, this, &MyMainWindow::onImageLoaded);
    connect(this, &MyMainWindow::editorModeChanged, this, &MyMainWindow::onEditorModeChanged);
    connect(imageView, &ImageView::openFileClicked, this, &MyMainWindow::open);
    // A false answer from putOffPastPreview means the work was not put off, so the image is opened
    // here; otherwise the second lambda is left to open it. The path is captured by value since
    // that lambda can run after the signal's argument is gone.
    connect(imageView, &ImageView::fileDropped, this, [this](const QString& path) {
        if (!putOffPastPreview(QStringLiteral("drop ") + path, [this, path] { openImage(path); }))
            openImage(path);
    });
    // The window is the timer's context object, so a window destroyed within the second gets no
    // call.
    QTimer::singleShot(1000, this, &MyMainWindow::showFirstTimeUI);
    trace("ZQ-MainWindow::mainWindow()  - end", static_cast<const void*>(this));
}

MyMainWindow::~MyMainWindow() {
    // A value box that loses the focus while the window goes commits nothing into it.
    destroying = true;
    // The sliders are child widgets, deleted by the base class after this body and the members are
    // gone. Without the disconnect, a value committed in between could call doSliderChange on a
    // half-destroyed window.
    for (ZrSlider* s : sliders) disconnect(s, &ZrSlider::sliderChanged, this, nullptr);
    // Held events are owned here as raw pointers: clear() alone would drop the pointers without
    // freeing the events.
    for (auto& [receiver, event] : heldInput) delete event;
    heldInput.clear();
    // Reset in the body so that the image data goes before the other members are destroyed, the
    // standalone pixel buffers among them, and before the child widgets it is connected to.
    imageData.reset();
    // The standalone buffers go with `loaded`; the host's buffer is never freed here.
}

// Null until the first image is set, and a different widget after each ImageView::setImage, so
// callers test it and ask again instead of keeping it.
ZrImage* MyMainWindow::imageWidget() const {
    return imageView ? imageView->imageWidget() : nullptr;
}

// Both pointers are null in the standalone window, where ImageView then shows its start panel.
// This has to run before setupUI, which puts both views into layouts, and before init, which
// connects to navView.
void MyMainWindow::createViews(QImage* viewImage, QImage* sourceViewImage) {
    imageView = new ImageView(viewImage, this);
    imageView->setWhatsThis(tr("The Preview area displays the original and processed preview of "
                               "the image. The view tabs offer multiple ways to view your image "
                               "in the Preview area."));
    navView = new NavView(sourceViewImage, this);
    navView->installEventFilter(this);
    navView->setToolTip(tr("Preview Navigator"));
    navView->setWhatsThis(tr("The Preview Navigator displays the region of the preview currently "
                             "being focused on, and it is used to pan the preview image by "
                             "moving the red navigation rectangle."));
}

// Builds the window from the parts outward: buttons and bars, then the three columns, the splitter
// that holds them, and last the actions and menus. It needs editMode set and createViews done.
// init has to come later, since readSettings clicks the group headers and checks the brightness
// buttons made here.
void MyMainWindow::setupUI() {
    trace("ZQ-MainWindow::setupUI()", TraceMarker::Begin);
    const QString okStyle = resourceText(":/qss/okButton.qss");
    auto* central = new QWidget(this);

    presetsPanel = new ZrPresets(this);
    presetsPanel->setObjectName(QStringLiteral("presetsPanel"));
    presetsPanel->setBackgroundRole(QPalette::Window);
    presetsPanel->setWhatsThis(tr("The Presets displays a list of pre-defined parameter settings "
                                  "that can be easily recalled and applied."));
    snapshotCaptureButton = presetsPanel->captureButton();
    connect(presetsPanel->captureButton(), &QToolButton::clicked, this,
            &MyMainWindow::captureSnapshot);
    connect(presetsPanel->previousSnapshotButton(), &QToolButton::clicked, this,
            &MyMainWindow::gotoPrevSnap);
    connect(presetsPanel->nextSnapshotButton(), &QToolButton::clicked, this,
            &MyMainWindow::gotoNextSnap);

    // Common shape of the bottom buttons. The window is installed as event filter on each, and the
    // text is set before callers add a shortcut, because setText replaces a button's shortcut with
    // the mnemonic of the new text.
    const auto bottomButton = [&](const QString& text) {
        auto* b = new QToolButton(this);
        b->setFixedSize(118, 28);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        b->setStyleSheet(okStyle);
        b->installEventFilter(this);
        b->setText(text);
        return b;
    };
    // Both modes share the two buttons and their slots, okClicked and cancelClicked; only texts,
    // tips and keys differ here. onEditorModeChanged later turns the standalone set into the
    // plug-in set, so the strings in both places have to agree.
    if (editMode == Plugin) {
        okButton = bottomButton(tr("OK"));
        okButton->setToolTip(tr("(Ctrl-Enter) Close Brisolt plug-in and apply the result."));
        okButton->setShortcut(QKeySequence(QStringLiteral("Ctrl+Return")));
        cancelButton = bottomButton(tr("CANCEL"));
        cancelButton->setToolTip(tr("(Esc) Cancel Brisolt plug-in and do not save changes."));
        cancelButton->setShortcut(QKeySequence(QStringLiteral("Esc")));
    } else {
        okButton = bottomButton(tr("SAVE AS"));
        okButton->setToolTip(tr("(Ctrl-S) Save the result to an image file."));
        okButton->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
        cancelButton = bottomButton(tr("EXIT"));
        cancelButton->setToolTip(tr("(Ctrl-Q) Quit the application."));
    }
    okButton->setObjectName(QStringLiteral("okButton"));
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(okButton, &QToolButton::clicked, this, &MyMainWindow::okClicked);
    connect(cancelButton, &QToolButton::clicked, this, &MyMainWindow::cancelClicked);
    menuButton = bottomButton(tr("MENU") + QStringLiteral("..."));
    menuButton->setObjectName(QStringLiteral("menuButton"));
    menuButton->setToolTip(tr("More options"));
    menuButton->setShortcut(QKeySequence(QStringLiteral("O")));
    menuButton->setPopupMode(QToolButton::InstantPopup);

    progressBar = new QProgressBar(this);
    progressBar->setMinimumWidth(200);
    progressBar->hide();
    progressLabel = new QLabel(this);
    progressLabel->hide();
    noteLabel = new QLabel(this);
    noteLabel->setObjectName(QStringLiteral("noteLabel"));
    noteLabel->setStyleSheet(QStringLiteral("color: rgb(70,130,180);"));
    QFont noteFont = QApplication::font();
    noteFont.setPointSizeF(noteFont.pointSizeF() + 1.5);
    noteLabel->setFont(noteFont);
    noteLabel->setText(tr("NOTE:   For accurate evaluation of result please view at a scale of "
                          "100% or higher"));
    noteLabel->hide();

    auto* bottomBar = new QFrame(this);
    bottomBar->setFrameShape(QFrame::StyledPanel);
    bottomBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* bottomLayout = new QHBoxLayout(bottomBar);
    bottomLayout->setContentsMargins(10, 3, 12, 3);
    bottomLayout->addWidget(menuButton);
    bottomLayout->addStretch();
    bottomLayout->addWidget(noteLabel);
    bottomLayout->addWidget(progressBar);
    bottomLayout->addWidget(progressLabel);
    bottomLayout->addStretch();
    bottomLayout->addWidget(cancelButton);
    bottomLayout->addWidget(okButton);

    const QString thinStyle = resourceText(":/qss/thintoolbutton.qss");
    const auto toggle = [&](const QString& tip, const char* icon) {
        auto* b = new QToolButton(this);
        b->setFixedSize(16, 21);
        b->setToolTip(tip);
        b->setIcon(QIcon(QString::fromLatin1(icon)));
        b->setStyleSheet(thinStyle);
        return b;
    };
    leftToggle = toggle(tr("Show/hide left panel"), ":/images/left-carrot.png");
    leftToggle->setObjectName(QStringLiteral("leftToggle"));
    connect(leftToggle, &QToolButton::clicked, this, &MyMainWindow::moveLeftSplitter);
    rightToggle = toggle(tr("Show/hide right panel"), ":/images/right-carrot.png");
    rightToggle->setObjectName(QStringLiteral("rightToggle"));
    connect(rightToggle, &QToolButton::clicked, this, &MyMainWindow::moveRightSplitter);

    const QString tabStyle = resourceText(":/qss/tabbutton.qss");
    const auto tab = [&](const QString& text, const QString& tip, const QString& help,
                         const char* keys) {
        auto* b = new QToolButton(this);
        b->setCheckable(true);
        b->setFixedSize(73, 21);
        b->setStyleSheet(tabStyle);
        QFont f = b->font();
        f.setPointSizeF(QApplication::font().pointSizeF());
        b->setFont(f);
        b->installEventFilter(this);
        b->setText(text);
        b->setToolTip(tip);
        b->setWhatsThis(help);
        b->setShortcut(QKeySequence(QString::fromLatin1(keys)));
        return b;
    };
    originalButton = tab(tr("ORIGINAL"),
                         tr("(1) Toogle between Original and Processed image view.  Hint: You may "
                            "also use Spacebar or Click-and-Hold anywhere on the image"),
                         tr("Displays the original image"), "Ctrl+1");
    originalButton->setObjectName(QStringLiteral("originalButton"));
    originalButton->hide();
    processedButton =
        tab(tr("PROCESSED"), tr("(2) Toogle between Original and Processed image view."),
            tr("Displays the preview of the processed images"), "Ctrl+2");
    processedButton->setObjectName(QStringLiteral("processedButton"));
    viewButtons = new QButtonGroup(this);
    viewButtons->addButton(originalButton, 0);
    viewButtons->addButton(processedButton, 1);
    // Both signals lead to the same slot: a mouse click calls it once on the press and once on the
    // release, so it has to bear two calls in a row with the same id, 0 for original or 1 for
    // processed.
    connect(viewButtons, &QButtonGroup::idClicked, this, &MyMainWindow::previewButtonPressed);
    connect(viewButtons, &QButtonGroup::idPressed, this, &MyMainWindow::previewButtonPressed);
    // Holding ORIGINAL down shows the original image and letting go brings the processed one back,
    // in addition to the group's signals above.
    connect(originalButton, &QToolButton::pressed, this, &MyMainWindow::showOriginal);
    connect(originalButton, &QToolButton::released, this, &MyMainWindow::showProcessed);

    headerLabel = new QLabel(this);
    auto* headerBar = new QFrame(this);
    headerBar->setFixedHeight(31);
    headerBar->setStyleSheet(QStringLiteral(
        "background-image: url(:/images/header-top-repeat-x.png);background-repeat: repeat-x;"));
    auto* headerLayout = new QHBoxLayout(headerBar);
    headerLayout->setContentsMargins(8, 0, 8, 0);
    auto* leftGroup = new QHBoxLayout;
    leftGroup->setSpacing(0);
    leftGroup->addWidget(leftToggle);
    leftGroup->addSpacing(8);
    leftGroup->addWidget(originalButton);
    leftGroup->addWidget(processedButton);
    headerLayout->addLayout(leftGroup);
    headerLayout->addStretch();
    headerLayout->addWidget(headerLabel);
    headerLayout->addStretch();
    headerLayout->addWidget(createZoomToolBar());
    headerLayout->addWidget(rightToggle);

    auto* imageFrame = new QFrame(this);
    imageFrame->setFrameShape(QFrame::StyledPanel);
    auto* imageFrameLayout = new QVBoxLayout(imageFrame);
    imageFrameLayout->setContentsMargins(0, 0, 0, 0);
    imageFrameLayout->addWidget(imageView);
    auto* imageColumn = new QFrame(this);
    auto* imageColumnLayout = new QVBoxLayout(imageColumn);
    imageColumnLayout->setContentsMargins(0, 0, 0, 0);
    imageColumnLayout->setSpacing(0);
    imageColumnLayout->addWidget(headerBar);
    imageColumnLayout->addWidget(imageFrame);

    presetsColumn = new QFrame(this);
    presetsColumn->setFrameShape(QFrame::StyledPanel);
    presetsColumn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    presetsColumn->setMaximumWidth(270);
    auto* presetsLayout = new QVBoxLayout(presetsColumn);
    presetsLayout->setContentsMargins(0, 1, 0, 0);
    presetsLayout->addWidget(presetsPanel);

    previewModeBox = createPreviewModeBox();
    previewModeBox->setObjectName(QStringLiteral("previewModeBox"));
    createParameterGroups();
    paramScrollArea = new QScrollArea(this);
    paramScrollArea->setObjectName(QStringLiteral("paramScrollArea"));
    paramScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    paramScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* paramContainer = new QWidget;
    paramContainer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* paramLayout = new QVBoxLayout(paramContainer);
    paramLayout->setContentsMargins(1, 0, 1, 0);
    paramLayout->setSpacing(0);
    // Ties the container's smallest and largest size to its layout. As a group is shown or hidden
    // the container grows or shrinks with it, and the scroll bar appears when the open groups no
    // longer fit.
    paramLayout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    for (int g = 0; g < 3; ++g) {
        paramLayout->addWidget(groupHeaders[g]);
        paramLayout->addWidget(groupFrames[g]);
    }
    paramLayout->addStretch();
    // By now the container has its layout, which QScrollArea needs before setWidget for the
    // contents to show. The scroll area owns the container from here on, which is why it was made
    // without a parent.
    paramScrollArea->setWidget(paramContainer);
    paramScrollArea->setWidgetResizable(true);
    paramScrollArea->setWhatsThis(
        tr("Displays the parameter controls that users can use to adjust the various effects."));
    paramScrollArea->setStyleSheet(QStringLiteral("background-color: #4f5459;"));

    paramColumn = new QFrame(this);
    paramColumn->setFrameShape(QFrame::StyledPanel);
    paramColumn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // Room for the navigator (270 wide) beside the column's left margin.
    paramColumn->setMaximumWidth(276);
    auto* paramColumnLayout = new QVBoxLayout(paramColumn);
    paramColumnLayout->setContentsMargins(3, 1, 0, 0);
    paramColumnLayout->setSpacing(1);
    paramColumnLayout->addWidget(navView);
    paramColumnLayout->addSpacing(5);
    paramColumnLayout->addWidget(previewModeBox);
    paramColumnLayout->addSpacing(4);
    paramColumnLayout->addWidget(paramScrollArea);
    auto* resetRow = new QHBoxLayout;
    resetRow->setContentsMargins(0, 0, 0, 0);
    resetRow->addWidget(createResetBar());
    paramColumnLayout->addLayout(resetRow);

    mainSplitter = new QSplitter(this);
    mainSplitter->addWidget(presetsColumn);
    mainSplitter->addWidget(imageColumn);
    mainSplitter->addWidget(paramColumn);
    // Spare width goes to the image: the presets column has factor 0, and the parameter column,
    // though its factor is 1, cannot grow past its maximum of 276.
    mainSplitter->setStretchFactor(0, 0);
    mainSplitter->setStretchFactor(1, 1);
    mainSplitter->setStretchFactor(2, 1);
    connect(mainSplitter, &QSplitter::splitterMoved, this, &MyMainWindow::handleMainSplitter);

    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(2);
    auto* splitterRow = new QHBoxLayout;
    splitterRow->setSpacing(2);
    splitterRow->addWidget(mainSplitter);
    centralLayout->addLayout(splitterRow);
    centralLayout->addWidget(bottomBar);
    setCentralWidget(central);

    // Each pair runs in this order because the second call reads what the first one made:
    // createMoreMenu walks moreActions, and createMenus adds the QAction pointers that
    // createActions stores.
    createMoreMenuActions();
    createMoreMenu();
    createActions();
    createMenus();
    setStyleSheet(
        QStringLiteral("QToolTip{ background-color: rgb(40,40,40);color: rgb(221,221,221);}"));
    // Replaces the flags given to the constructor. Done while the window is still hidden, since
    // changing the flags hides a visible window.
    if (editMode == Plugin) setWindowFlags(kNoCloseButton);
    QString title = QStringLiteral(ZRQ_PRODUCT " v" ZRQ_VERSION);
    if (editMode == Plugin) title += QStringLiteral(" - Host Plugin");
    setWindowTitle(title);
    trace("ZQ-MainWindow::setupUI()", TraceMarker::End);
}

// Makes the zoom toggle and the scale menu and returns them in one bar for the header. The menu
// comes from the table of texts and slots, so a further scale needs a row and a slot without
// parameters. Both buttons are kept in members because setEnableGUI switches them on and off.
QWidget* MyMainWindow::createZoomToolBar() {
    auto* menu = new QMenu(this);
    const std::pair<const char*, void (MyMainWindow::*)()> steps[] = {
        {"400%", &MyMainWindow::zoom400}, {"300%", &MyMainWindow::zoom300},
        {"200%", &MyMainWindow::zoom200}, {"100%", &MyMainWindow::zoom100},
        {"50%", &MyMainWindow::zoom50},   {"Fit", &MyMainWindow::zoomFit}};
    for (const auto& [text, slot] : steps) {
        auto* a = new QAction(tr(text), this);
        connect(a, &QAction::triggered, this, slot);
        menu->addAction(a);
    }
    const QString style = resourceText(":/qss/toolbutton.qss");
    zoomToggle = new QToolButton(this);
    zoomToggle->setObjectName(QStringLiteral("zoomToggle"));
    zoomToggle->setFixedSize(20, 20);
    zoomToggle->setIcon(
        QIcon(QStringLiteral(":/images/icons/221Icons/BWIcons221_0000s_0009_magnifier_48.png")));
    zoomToggle->setIconSize(QSize(13, 13));
    zoomToggle->setToolTip(tr("Toggle Zoom In/Out"));
    zoomToggle->setToolButtonStyle(Qt::ToolButtonIconOnly);
    zoomToggle->setAutoRaise(true);
    zoomToggle->setStyleSheet(style);
    connect(zoomToggle, &QToolButton::pressed, this, &MyMainWindow::toggleZoom);
    zoomOptions = new QToolButton(this);
    zoomOptions->setObjectName(QStringLiteral("zoomOptions"));
    zoomOptions->setFixedSize(50, 20);
    zoomOptions->setToolTip(tr("Zoom Options"));
    zoomOptions->setAutoRaise(true);
    zoomOptions->setPopupMode(QToolButton::InstantPopup);
    zoomOptions->setMenu(menu);
    zoomOptions->setStyleSheet(style);
    auto* bar = new QWidget(this);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(zoomToggle);
    layout->addWidget(zoomOptions);
    return bar;
}

QWidget* MyMainWindow::createResetBar() {
    auto* bar = new QFrame(this);
    bar->setStyleSheet(QStringLiteral("background-image: url(:/images/header-left.png);"));
    bar->setFixedSize(290, 31);
    auto* layout = new QHBoxLayout(bar);
    layout->setSpacing(0);
    layout->setContentsMargins(4, 3, 25, 3);
    const QString style = resourceText(":/qss/toolbutton.qss");
    const auto arrow = [&](const char* icon, const QString& tip) {
        auto* b = new QToolButton(bar);
        b->setIcon(QIcon(QString::fromLatin1(icon)));
        b->setIconSize(QSize(15, 15));
        b->setToolTip(tip);
        b->setAutoRaise(true);
        b->setStyleSheet(style);
        b->setFixedSize(22, 22);
        return b;
    };
    // The tip names a key that the button itself does not hold: undoAct carries the standard undo
    // key, and a second owner in the same window would make it ambiguous. Redo below is done the
    // same way.
    undoButton = arrow(":/images/icons/187Icons/BWIcons187_0000s_0027_ic_action_goleft.png",
                       tr("(Ctrl-Z) Undo"));
    connect(undoButton, &QToolButton::clicked, this, &MyMainWindow::undoToolButtonClicked);
    redoButton = arrow(":/images/icons/187Icons/BWIcons187_0000s_0026_ic_action_goright.png",
                       tr("(Ctrl-Shift-Z) Redo"));
    connect(redoButton, &QToolButton::clicked, this, &MyMainWindow::redoToolButtonClicked);
    resetButton = new QToolButton(bar);
    resetButton->setObjectName(QStringLiteral("resetButton"));
    resetButton->setText(tr("RESET"));
    resetButton->setFixedSize(73, 22);
    resetButton->setShortcut(QKeySequence(tr("Ctrl+Shift+R")));
    resetButton->setToolTip(tr("Reset all parameters of all effects."));
    resetButton->setStyleSheet(resourceText(":/qss/tabbutton.qss"));
    connect(resetButton, &QToolButton::clicked, this, &MyMainWindow::doResetAll);
    layout->addWidget(undoButton);
    layout->addSpacing(2);
    layout->addWidget(redoButton);
    layout->addStretch();
    layout->addStretch();
    layout->addWidget(resetButton);
    // Nothing can be undone at the start. Later changes come from the image data's
    // historyStatusChange, which setupConnections links to setEnableUndoReDo.
    undoButton->setEnabled(false);
    redoButton->setEnabled(false);
    return bar;
}

// In both rows a button's id is its index in the table, and that id is what doModeChange and
// doBrightnessChange receive: Luma is 1, Blue is 4, Strong is 2. Reordering a table therefore
// changes what a number means. The brightness id is also written to the settings as
// AutoBrightness, so there the change would reach saved values too.
QGroupBox* MyMainWindow::createPreviewModeBox() {
    auto* box = new QGroupBox(this);
    box->setFixedWidth(266);
    box->setMaximumHeight(110);
    const auto caption = [box](const QString& text) {
        auto* l = new QLabel(QStringLiteral(" ") + text.toUpper(), box);
        l->setStyleSheet(QStringLiteral("background-color: transparent;"));
        return l;
    };
    const QString style = resourceText(":/qss/mid.qss");
    const auto button = [&](const QString& text, const QString& tip) {
        auto* b = new ZRFilterPushButton(box);
        b->setFixedSize(50, 21);
        b->setCheckable(true);
        b->setStyleSheet(style);
        QFont f = b->font();
        f.setPointSizeF(6.5);
        b->setFont(f);
        b->setText(text);
        b->setToolTip(tip);
        return b;
    };
    const std::pair<const char*, const char*> channels[] = {
        {"RGB", "(A) Preview displays in normal RGB mode."},
        {"Luma", "(L) Preview displays luminance only."},
        {"Color", "(C) Preview displays color only."},
        {"Red", "(R) Preview displays red channel only."},
        {"Blue", "(B) Preview displays blue channel only."}};
    const std::pair<const char*, const char*> levels[] = {
        {"Off", "(X) Auto brightness off"},
        {"Normal", "(Y) Normal auto brightness level"},
        {"Strong", "(Z) Strong auto brightness level"}};
    channelGroup = new QButtonGroup(this);
    brightnessGroup = new QButtonGroup(this);
    auto* channelRow = new QHBoxLayout;
    channelRow->setSpacing(0);
    channelRow->setContentsMargins(2, 0, 0, 0);
    for (int id = 0; id < 5; ++id) {
        channelButtons[id] = button(tr(channels[id].first), tr(channels[id].second));
        channelGroup->addButton(channelButtons[id], id);
        channelRow->addWidget(channelButtons[id]);
    }
    channelRow->addSpacing(8);
    auto* levelRow = new QHBoxLayout;
    levelRow->setSpacing(0);
    levelRow->setContentsMargins(2, 0, 0, 0);
    for (int id = 0; id < 3; ++id) {
        brightnessButtons[id] = button(tr(levels[id].first), tr(levels[id].second));
        brightnessGroup->addButton(brightnessButtons[id], id);
        levelRow->addWidget(brightnessButtons[id]);
    }
    levelRow->addStretch();
    // setChecked does not raise idClicked, so the starting choice of RGB and Off reaches neither
    // slot. readSettings may replace the level afterwards.
    channelButtons[0]->setChecked(true);
    brightnessButtons[0]->setChecked(true);
    connect(channelGroup, &QButtonGroup::idClicked, this, &MyMainWindow::doModeChange);
    connect(brightnessGroup, &QButtonGroup::idClicked, this, &MyMainWindow::doBrightnessChange);
    auto* column = new QVBoxLayout(box);
    column->setSpacing(6);
    column->setContentsMargins(2, 5, 0, 5);
    column->addWidget(caption(tr("Preview Mode")));
    column->addLayout(channelRow);
    column->addStretch();
    column->addWidget(caption(tr("Auto Brighten Preview")));
    column->addLayout(levelRow);
    return box;
}

// Works in two passes: first a hidden frame and a header for each of the three groups, then one
// slider per table row, added to the frame its group number names. Table order is therefore the
// order on screen within a group, and a group number must lie in 0 to 2.
void MyMainWindow::createParameterGroups() {
    struct SliderSpec {
        int group;
        const char* key;
        const char* caption;
        double minimum, maximum, defaultValue;
        const char* format;
        const char* tip;
    };
    // One row makes one slider. NCB, for example, runs from 0 to 4 and starts at 1, while DSS runs
    // from 5 to 35 and starts at 20. QT_TR_NOOP only marks the texts for translation in this
    // static table; tr() looks them up when the slider is made.
    static const SliderSpec specs[] = {
        {0, "MST", QT_TR_NOOP("Overall Strength"), 0, 1, 0, "%5.2f",
         QT_TR_NOOP("Reduces overall image noise. Affects both luminance and color\nin all image "
                    "areas.\n")},
        {0, "ASN", QT_TR_NOOP("Adjust Shadow"), -1, 1, 0, "%5.2f",
         QT_TR_NOOP("Adjusts shadow noise reduction relative to \"Overlall Strength\".")},
        {0, "AHN", QT_TR_NOOP("Adjust Highlight"), -1, 1, 0, "%5.2f",
         QT_TR_NOOP("Adjusts highlight noise reduction relative to \"Overall Strength\".")},
        {0, "NRB", QT_TR_NOOP("Adjust Color - Red"), -1, 1, 0, "%5.2f",
         QT_TR_NOOP("Adjusts red color noise reduction relative to \"Overall Strength\"")},
        {0, "NGD", QT_TR_NOOP("Adjust Color - Blue"), -1, 1, 0, "%5.2f",
         QT_TR_NOOP("Adjusts blue color noise reduction relative to \"Overall Strength\"")},
        {0, "ACC", QT_TR_NOOP("Clean Color"), 0, 1, 0, "%5.2f",
         QT_TR_NOOP("Clean color noise residue.\nUseful for reducing big clumps of color noise "
                    "residue.")},
        {0, "NCB", QT_TR_NOOP("Correct Black Level"), 0, 4, 1, "%5.2f",
         QT_TR_NOOP("Automatically correct black Level to its true value.")},
        {1, "MAG", QT_TR_NOOP("Recover Detail"), 0, 1, 0, "%5.2f",
         QT_TR_NOOP("Brings original details and texture back.")},
        {1, "MDB", QT_TR_NOOP("Reduce Blur"), 0, 1, 0, "%5.2f",
         QT_TR_NOOP("Corrects blurry or soft edges after removing noise.")},
        {1, "AAG", QT_TR_NOOP("Add Grain"), 0, 1, 0, "%5.2f",
         QT_TR_NOOP("Adds fine monochrome grain to the image. May make produce more natural "
                    "looking result")},
        {2, "DSS", QT_TR_NOOP("Banding Width"), 5, 35, 20, "%5.0d",
         QT_TR_NOOP("Sets the width (in pixels) of the banding noise to be suppressed")},
    };
    // The ampersand gives a header its Alt key: N, D and G. It survives toUpper, so "&Detail
    // Recovery" becomes "&DETAIL RECOVERY" and still answers to Alt+D.
    const char* const headers[] = {QT_TR_NOOP("&Noise Reduction"), QT_TR_NOOP("&Detail Recovery"),
                                   QT_TR_NOOP("Debandin&g")};
    for (int g = 0; g < 3; ++g) {
        auto* frame = new QFrame(this);
        frame->setBackgroundRole(QPalette::Light);
        frame->setAutoFillBackground(true);
        frame->setFixedWidth(260);
        frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        frame->setStyleSheet(QStringLiteral("background-color: rgb(68,73,77);"));
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(15, 12, 15, 12);
        layout->setSpacing(4);
        // Hidden to match the unchecked header below; the two have to start in agreement, since
        // afterwards the frame only follows the header's clicks.
        frame->hide();
        groupFrames[g] = frame;

        auto* header = new ZrHeaderButton(this);
        header->setText(tr(headers[g]).toUpper());
        header->setStyleSheet(QStringLiteral("background-image: url(:/images/header-right2.png);"
                                             "border-width: 0 px;border-style: solid;"));
        header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        header->setIcon(QIcon(QStringLiteral(":/images/right_arrow.png")));
        header->setIconSize(QSize(10, 10));
        QFont f = header->font();
        f.setPointSize(9);
        header->setFont(f);
        header->setFixedSize(260, 28);
        header->setCheckable(true);
        header->setChecked(false);
        header->setToolTip(tr("Click to expand/collapse the parameter view under the header."));
        // clicked carries the new checked state, which setVisible takes as its argument: checked
        // shows the frame, unchecked hides it. setChecked raises no clicked signal, so code that
        // wants to open a group has to call click(), as readSettings does.
        connect(header, &QToolButton::clicked, frame, &QWidget::setVisible);
        connect(header, &QToolButton::clicked, header, &ZrHeaderButton::doClicked);
        groupHeaders[g] = header;
    }
    for (const SliderSpec& spec : specs) {
        // The two check boxes go in before the first slider of group 2, which puts them above it.
        // The null test makes them once, however many rows that group has, and counts on
        // dmdButtons being null beforehand.
        if (spec.group == 2 && !dmdButtons) {
            auto* row = new QHBoxLayout;
            auto* horizontal = new QCheckBox(tr("Horizontal"), groupFrames[2]);
            horizontal->setToolTip(tr("Enable/disable the horizontal banding noise suppression"));
            auto* vertical = new QCheckBox(tr("Vertical"), groupFrames[2]);
            vertical->setToolTip(tr("Enable/disable the vertical banding noise suppression"));
            dmdButtons = new QButtonGroup(groupFrames[2]);
            // Horizontal and vertical suppression can be on together or both off, so the group
            // must not be exclusive; it serves to give one slot the id, 0 for horizontal and 1 for
            // vertical.
            dmdButtons->setExclusive(false);
            dmdButtons->addButton(horizontal, 0);
            dmdButtons->addButton(vertical, 1);
            connect(dmdButtons, &QButtonGroup::idClicked, this, &MyMainWindow::doDMDChange);
            row->addWidget(horizontal);
            row->addWidget(vertical);
            groupFrames[2]->layout()->addItem(row);
            static_cast<QVBoxLayout*>(groupFrames[2]->layout())->addSpacing(5);
        }
        auto* slider = new ZrSlider(groupFrames[spec.group], tr(spec.caption),
                                    QString::fromLatin1(spec.key), spec.minimum, spec.maximum,
                                    spec.defaultValue, QString::fromLatin1(spec.format), false);
        slider->setToolTip(tr(spec.tip));
        connect(slider, &ZrSlider::sliderChanged, this, &MyMainWindow::doSliderChange);
        // Return hands the keyboard back to the photo, where the window's keys (digits included)
        // work again; the value is committed as the box loses the focus, or else by the Return.
        connect(slider->edit(), &QLineEdit::returnPressed, this, [this] {
            // Looked up at each press, because the widget changes with every image and is null
            // before the first.
            if (ZrImage* view = imageWidget()) view->setFocus(Qt::OtherFocusReason);
        });
        groupFrames[spec.group]->layout()->addWidget(slider);
        // The list lets the destructor disconnect every slider; one left out of it would stay
        // connected while the window goes.
        sliders.push_back(slider);
    }
}

// Fills moreActions in the order the menu shows them. On a system whose locale is ja_JP the update
// check and the entry for goToForumUrl are left out, so an entry's position in the list is not
// fixed.
void MyMainWindow::createMoreMenuActions() {
    const bool japanese = QLocale::system().name() == QLatin1String("ja_JP");
    const auto add = [this](const QString& text, void (MyMainWindow::*slot)()) {
        auto* a = new QAction(text, this);
        connect(a, &QAction::triggered, this, slot);
        moreActions << a;
        return a;
    };
    add(tr("Preferences..."), &MyMainWindow::doPreferences);
    if (!japanese) add(tr("Check for Update..."), &MyMainWindow::checkForUpdate);
    moreActions << nullptr; // separator
    moreActions << QWhatsThis::createAction(this);
    add(tr("Users Guide..."), &MyMainWindow::getUserGuide);
    add(tr("Tech Support..."), &MyMainWindow::goToSupportUrl);
    add(tr("Product Info..."), &MyMainWindow::goToProductUrl);
    if (!japanese) add(tr("MyBrisolt ..."), &MyMainWindow::goToForumUrl);
    add(tr("Tutorials ..."), &MyMainWindow::goToTutorialUrl);
    add(tr("About..."), &MyMainWindow::doAbout);
    add(tr("Startup Guide..."), &MyMainWindow::forcedShowFirstTimeUI);
}

void MyMainWindow::createMoreMenu() {
    moreMenu = new QMenu(this);
    for (QAction* a : moreActions) {
        if (a)
            moreMenu->addAction(a);
        else
            moreMenu->addSeparator();
    }
    menuButton->setMenu(moreMenu);
}

// Stores the actions in members for createMenus and for later enabling. The open, recent, save,
// batch and exit actions are made in the standalone mode alone, so code that runs in every mode
// has to test them before use, as onEditorModeChanged does.
void MyMainWindow::createActions() {
    const auto action = [this](const char* icon, const QString& text, const QString& tip,
                               auto slot) {
        auto* a = icon ? new QAction(QIcon(QString::fromLatin1(icon)), text, this)
                       : new QAction(text, this);
        a->setStatusTip(tip);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    if (editMode == Standalone) {
        openAct = action(":/images/filefolder.png", tr("&Open..."),
                         tr("Open an existing image file"), &MyMainWindow::open);
        openAct->setShortcuts(QKeySequence::Open);
        // The reference matters: it stores the new action in the array itself. The entries start
        // hidden and are made here because readSettings, run later from init, refreshes them.
        for (QAction*& a : recentFileActs) {
            a = new QAction(this);
            a->setVisible(false);
            connect(a, &QAction::triggered, this, &MyMainWindow::openRecentFile);
        }
        saveAct = action(":/images/save.png", tr("Save"), tr("Save the image file to disk"),
                         &MyMainWindow::save);
        saveAct->setEnabled(false);
        saveAsAct = action(":/images/saveAs.png", tr("Save As..."),
                           tr("Save the image under a new name"), &MyMainWindow::saveAs);
        saveAsAct->setEnabled(false);
        batchAct = action(":/images/close.png", tr("Batch Process..."),
                          tr("Close the current image file."), &MyMainWindow::batchProcess);
        batchAct->setEnabled(false);
        connect(this, &MyMainWindow::imageLoaded, batchAct, &QAction::setEnabled);
        // Ctrl+Q is bound here only: the EXIT button would make the key ambiguous.
        exitAct = action(nullptr, tr("E&xit"), tr("Exit the application"), &MyMainWindow::exit);
        exitAct->setShortcuts(QKeySequence::Quit);
    }
    preferencesAct = action(nullptr, tr("Preferences"), tr("Show the preferences dialog."),
                            &MyMainWindow::doPreferences);
    aboutAct = action(nullptr, tr("&About"), tr("Show the application's About box"),
                      &MyMainWindow::doAbout);
    supportAct = action(nullptr, tr("Product Support"), tr("Go to Product Support web page."),
                        &MyMainWindow::goToSupportUrl);
    productAct = action(nullptr, tr("Product Info"), tr("Go to Product Info web page."),
                        &MyMainWindow::goToProductUrl);
    forumAct = action(nullptr, tr("Forum"), tr("Go to Brisolt Labs online Forum."),
                      &MyMainWindow::goToForumUrl);
    tutorialAct = action(nullptr, tr("Tutorials"), tr("Go to product tutorial web page."),
                         &MyMainWindow::goToTutorialUrl);
    userGuideAct = action(nullptr, tr("User Guide"), tr("Go to product User Guide web page."),
                          &MyMainWindow::getUserGuide);
    startupGuideAct = action(nullptr, tr("&Startup Guide"), tr("Show Helpful Tips UI"),
                             &MyMainWindow::forcedShowFirstTimeUI);
    undoAct = action(":/images/icons/187Icons/BWIcons187_0000s_0027_ic_action_goleft.png",
                     tr("&Undo"), tr("Undo the last change"), &MyMainWindow::undoToolButtonClicked);
    undoAct->setShortcuts(QKeySequence::Undo);
    undoAct->setEnabled(false);
    redoAct = action(":/images/icons/187Icons/BWIcons187_0000s_0026_ic_action_goright.png",
                     tr("&Redo"), tr("Redo the last change"), &MyMainWindow::redoToolButtonClicked);
    redoAct->setShortcuts(QKeySequence::Redo);
    redoAct->setEnabled(false);
    zoomInAct =
        action(":/images/pluscircle.png", tr("Zoom In"), tr("Zoom In"), &MyMainWindow::zoomIn);
    zoomInAct->setShortcuts(QKeySequence::ZoomIn);
    zoomOutAct =
        action(":/images/minuscircle.png", tr("Zoom Out"), tr("Zoom Out"), &MyMainWindow::zoomOut);
    zoomOutAct->setShortcuts(QKeySequence::ZoomOut);
    fitAct = action(":/images/zoomfit.png", tr("Fit On Screen"), tr("Zoom to fit in screen"),
                    &MyMainWindow::zoomFit);
    fitAct->setShortcut(QKeySequence(tr("Crtl+0")));
    actualAct = action(":/images/zoom11.png", tr("Actual Pixels"), tr("Zoom to actual pixel size"),
                       &MyMainWindow::zoom100);
    actualAct->setShortcut(QKeySequence(tr("Crtl+1")));
    for (QAction* a : {zoomInAct, zoomOutAct, fitAct, actualAct}) {
        // The zoom keys work whichever window of the application is active. In the plug-in the
        // image is there already, so the actions start enabled; standalone they wait for
        // imageLoaded, whose argument goes straight to setEnabled.
        a->setShortcutContext(Qt::ApplicationShortcut);
        a->setEnabled(editMode != Standalone);
        connect(this, &MyMainWindow::imageLoaded, a, &QAction::setEnabled);
    }
}

void MyMainWindow::createMenus() {
    if (editMode == Standalone) {
        QMenu* file = menuBar()->addMenu(tr("&File"));
        file->addAction(openAct);
        recentFilesMenu = file->addMenu(tr("&Recent Files"));
        for (QAction* a : recentFileActs) recentFilesMenu->addAction(a);
        file->addSeparator();
        file->addAction(saveAct);
        file->addAction(saveAsAct);
        file->addSeparator();
        file->addAction(batchAct);
        file->addSeparator();
        file->addAction(exitAct);
    }
    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    edit->addAction(undoAct);
    edit->addAction(redoAct);
    QMenu* view = menuBar()->addMenu(tr("&View"));
    for (QAction* a : {zoomInAct, zoomOutAct, fitAct, actualAct}) view->addAction(a);
    menuBar()->addSeparator();
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(preferencesAct);
    help->addSeparator();
    for (QAction* a : {productAct, userGuideAct, tutorialAct, supportAct, forumAct})
        help->addAction(a);
    help->addSeparator();
    help->addAction(startupGuideAct);
    help->addSeparator();
    help->addAction(aboutAct);
}

// Order counts here: appDataPath is set before readSettings, which builds the presets path from
// it, and readSettings sets allowUsageData, which decides below whether the start is tracked. The
// window's widgets and actions must exist by then, so setupUI comes first.
void MyMainWindow::init() {
    appDataPath =
        QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    readSettings();
    resizeTimer = new QTimer(this);
    resizeTimer->setSingleShot(true);
    connect(resizeTimer, &QTimer::timeout, this, &MyMainWindow::handleResizeTimerEvent);
    // Connected here once, since navView and the window both outlast every image; links that
    // involve an image's own objects belong in setupConnections.
    connect(navView, &NavView::panningCompleted, this, &MyMainWindow::doViewChanged);
    filePath.clear();
    updateManager = new ZrUpdateManager(this);
    updateManager->setQuiet(false);
    updateManager->setBusyQuery(&MyMainWindow::engineRunning);
    analytics = new Mixpanel(WebService::analyticsToken(), this);
    analytics->setDistinctId(ZrAppDelegate::getDistinctId());
    // Events wait in the client until the first-run guide has offered the choice.
    if (noUI) analytics->openGate();
    if (allowUsageData)
        analytics->track(QStringLiteral("appStarted"),
                         UsageEvents::appStarted(editMode, ZrAppDelegate::getOsName(),
                                                 QDateTime::currentDateTime(), QLocale()));
    setFocus();
}

namespace {

// A problem of the presets folder at start-up: the program goes on, the user is told.
void warnAtStart(const QString& text, const QString& informative) {
    PromptRequest r;
    r.icon = PromptIcon::Warning;
    r.title = MyMainWindow::tr(ZRQ_PRODUCT);
    r.text = text;
    r.informative = informative;
    r.buttons = {{QStringLiteral("Ok"), QString()}};
    r.defaultCode = QStringLiteral("Ok");
    Prompts::ask(r);
}

// The shipped presets that did not arrive are tried again at the next start; the user is told
// why, rather than finding the list empty.
void showPresetCopyFailed(const QString& root, const QStringList& failures) {
    // At most five failures are listed: with eight, the list ends in "and 3 more".
    constexpr int kShown = 5;
    // The folder and its slash are cut off, so with the root /data/Presets the path
    // /data/Presets/A/b becomes A/b. Testing with the slash keeps a neighbour such as
    // /data/Presets2/b whole.
    QStringList lines;
    // Each line without the folder the text names already.
    for (const QString& failure : failures.mid(0, kShown))
        lines << (failure.startsWith(root + QLatin1Char('/')) ? failure.mid(root.size() + 1)
                                                              : failure);
    if (failures.size() > kShown)
        lines << MyMainWindow::tr("and %1 more").arg(failures.size() - kShown);
    warnAtStart(MyMainWindow::tr("<h3>Copy Presets Failed</h3><p>The presets that come with the "
                                 "program could not all be copied into %1. The next start tries "
                                 "again.")
                    .arg(QDir::toNativeSeparators(root)),
                lines.join(QLatin1Char('\n')));
}

} // namespace

// Applies the stored settings to widgets that setupUI has made, so it cannot run earlier. The
// defaults serve a first start: size 1280 by 820, first group open, brightness off, usage data
// allowed.
void MyMainWindow::readSettings() {
    QSettings s;
    if (!restoreGeometry(s.value(QStringLiteral("geometry")).toByteArray())) resize(1280, 820);
    // Neither the first size nor one saved on a larger screen may reach past this screen, nor
    // may the title bar the window manager adds when the window is shown.
    keepInsideScreen(this);
    recentFiles = s.value(QStringLiteral("recentFiles")).toStringList();
    if (editMode == Standalone) refreshRecentFileActions();
    // The keys stand in group order, and writeSettings spells them out again, so both have to
    // change together. click() is used so that the header's slots run; the headers start
    // unchecked, so one click opens a group.
    const char* const tabs[] = {"tab1Sliders", "tab2Sliders", "tab3Sliders"};
    for (int g = 0; g < 3; ++g)
        if (s.value(QString::fromLatin1(tabs[g]), g == 0).toBool()) groupHeaders[g]->click();
    brightnessLevel = s.value(QStringLiteral("AutoBrightness"), 0).toInt();
    // Another value keeps the level and leaves every button unchecked.
    brightnessGroup->setExclusive(false);
    // An exclusive group does not let its checked button be unchecked, hence the switch around
    // this loop. For a stored 2, Off is unchecked and Strong checked; setChecked raises no
    // idClicked, so doBrightnessChange is not run.
    for (int id = 0; id < 3; ++id) brightnessButtons[id]->setChecked(id == brightnessLevel);
    brightnessGroup->setExclusive(true);
    // A new build brings its presets, and the previous version's, into the presets folder.
    const QString presetsRoot = appDataPath + QStringLiteral("/Presets");
    // Two kinds of failure end differently: CopyFailed comes back with a list of what was not
    // copied, while a ProgramError breaks the migration off and its text becomes the warning.
    // After either, the setting below the block is still read.
    try {
        QStringList failures;
        if (migratePresets(s, QString::fromLatin1(buildStamp()),
                           {installedPresetsFolder(QCoreApplication::applicationDirPath()),
                            previousVersionInstallPath(), presetsRoot},
                           &failures) == Migration::CopyFailed)
            showPresetCopyFailed(presetsRoot, failures);
    } catch (const ProgramError& e) {
        // The program goes on without presets.
        std::fprintf(stderr, "%s\n", e.what());
        warnAtStart(QString::fromUtf8(e.what()),
                    tr("The presets folder %1 cannot be made, so no presets are available.")
                        .arg(presetsRoot));
    }
    allowUsageData = s.value(QStringLiteral("ALLOW_COLLECT_USAGE_DATA"), true).toBool();
}

// Counterpart of readSettings, with the same keys. The usage-data choice is read there but not
// stored here. A plug-in session leaves the recent files alone, so it cannot overwrite the
// standalone program's list with the copy it read at its start.
void MyMainWindow::writeSettings() {
    QSettings s;
    s.setValue(QStringLiteral("geometry"), saveGeometry());
    s.setValue(QStringLiteral("tab1Sliders"), groupHeaders[0]->isChecked());
    s.setValue(QStringLiteral("tab2Sliders"), groupHeaders[1]->isChecked());
    s.setValue(QStringLiteral("tab3Sliders"), groupHeaders[2]->isChecked());
    // The id of the checked button is stored, not brightnessLevel; with no button checked it is
    // -1, which checks none again at the next start.
    s.setValue(QStringLiteral("AutoBrightness"), brightnessGroup->checkedId());
    if (editMode == Standalone) s.setValue(QStringLiteral("recentFiles"), recentFiles);
}

// Wires the current image data, the current image widget and the navigator together. Every
// connection here has the image data or the image widget at one end, and Qt drops a connection
// when either end is deleted, so a new pair needs this call again. Called twice for the same pair
// it would run each slot twice.
void MyMainWindow::setupConnections() {
    MyImageData* data = imageData.get();
    ZrImage* view = imageWidget();
    if (!data || !view) return;
    connect(imageView, &ImageView::requestUpdate, data, &ZrImageData::requestUpdate);
    connect(view, &ZrImage::setRoi, data, &ZrImageData::setRoi);
    connect(view, &ZrImage::setRoi, navView, &NavView::setRoi);
    connect(view, &ZrImage::viewRectChanged, navView, &NavView::displayImageRect);
    connect(view, &ZrImage::viewRectChanged, data, &ZrImageData::setInRectDec);
    connect(data, &ZrImageData::updateView, view, qOverload<const QRect&>(&ZrImage::updateView));
    connect(this, &MyMainWindow::requestUpdate, data, &ZrImageData::requestUpdate);
    connect(this, &MyMainWindow::modeChange, data, &ZrImageData::modeChange);
    connect(navView, &NavView::moveOrig, view, &ZrImage::updateOrigPositionWithOffset);
    // Undo runs as a round trip: requestUndoRedo goes to the image data, and historyStatusChange
    // comes back to set the undo and redo controls.
    connect(data, &ZrImageData::historyStatusChange, this, &MyMainWindow::setEnableUndoReDo);
    connect(this, &MyMainWindow::requestUndoRedo, data, &ZrImageData::historyRequest);
    connect(this, &MyMainWindow::paramsChanged, data, &ZrImageData::doParamChanged);
    connect(view, &ZrImage::viewChanged, this, &MyMainWindow::doViewChanged);
    connect(view, &ZrImage::mousePressedOnImage, this, &MyMainWindow::doDisplayOriginal);
    connect(this, &MyMainWindow::previewModeChanged, data, &ZrImageData::doPreviewModeChanged);
    connect(view, &ZrImage::smallMouseMovement, data, &ZrImageData::setNeedsUpd);
    connect(data, &ZrImageData::procDone, this, &MyMainWindow::onProcDone);
    connect(view, &ZrImage::viewRectChanged, this, &MyMainWindow::updateZoomDisplay);
    // Brings the display up to date for the new view without waiting for its first
    // viewRectChanged.
    updateZoomDisplay();
}

// The old data is dropped first, so that old and new never exist side by side; a plain assignment
// would build the new object before deleting the old. width, height, pixels, rowBytes and
// pixelType have to describe the new image already. The new object lacks the links to the view and
// navigator until setupConnections runs.
void MyMainWindow::createImageData() {
    imageData.reset();
    imageData = std::make_unique<MyImageData>(this);
    imageData->setSourceImage(width, height, pixels, rowBytes, pixelType);
}

// Turns a window built as standalone into one that works like the plug-in; other modes change
// nothing. The constructor has built everything for Standalone by then, so the differences are
// made up here: texts, tips, keys, actions, drops and window flags.
void MyMainWindow::onEditorModeChanged(int mode) {
    if (mode != CommandLineFile) return;
    okButton->setText(tr("OK"));
    okButton->setToolTip(tr("(Ctrl-Enter) Close Brisolt plug-in and apply the result."));
    // Must come after setText, which would otherwise drop it. It replaces Ctrl+S, so that key no
    // longer triggers okButton.
    okButton->setShortcut(QKeySequence(QStringLiteral("Ctrl+Return")));
    cancelButton->setText(tr("CANCEL"));
    cancelButton->setToolTip(tr("(Esc) Cancel Brisolt plug-in and do not save changes."));
    cancelButton->setShortcut(QKeySequence(QStringLiteral("Esc")));
    // A disabled action's shortcut is dead too, so the open and quit keys stop working along with
    // the menu entries. The null test covers windows in which createActions made none of these.
    for (QAction* a : {openAct, saveAct, saveAsAct, exitAct})
        if (a) a->setEnabled(false);
    if (recentFilesMenu) recentFilesMenu->setEnabled(false);
    imageView->setAcceptDrops(false);
    // Changing the flags hides a window that is already on screen, so whoever switches the mode
    // has to show it afterwards.
    setWindowFlags(kNoCloseButton);
}

// cancelButton and menuButton are not in the list, so the user can still leave and reach the menu
// while the rest is off. Disabling a container covers its children: paramScrollArea stands for all
// the sliders, previewModeBox for both button rows. The list type is spelled out because the
// pointers have different classes and none could be deduced.
void MyMainWindow::setEnableGUI(bool enable) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             presetsPanel, okButton, leftToggle, rightToggle, zoomToggle, zoomOptions, resetButton,
             originalButton, processedButton, previewModeBox, paramScrollArea})
        w->setEnabled(enable);
}

// id is 0 for horizontal and 1 for vertical; any other gives null. createParameterGroups must have
// run.
QAbstractButton* MyMainWindow::debandingBox(int id) const {
    return dmdButtons->button(id);
}

QString MyMainWindow::informationText() const {
    return headerLabel->text();
}
