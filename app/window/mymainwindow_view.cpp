// The editor window's view: preview modes, original and processed, zoom, side panels and keys.
#include "mymainwindow.h"

#include "tracelog.h"
#include "zrimage.h"
#include "zrslider.h"

#include <QAbstractSpinBox>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcutEvent>
#include <QSettings>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

bool sameStep(double a, double b) {
    return std::abs(a - b) <= 0.001;
}

struct ZoomStep {
    double factor;
    const char* text;
};
// The fixed zoom steps, smallest first; fit is the view's own factor.
constexpr ZoomStep kZoomSteps[] = {
    {0.5, "50%"}, {1.0, "100%"}, {2.0, "200%"}, {3.0, "300%"}, {4.0, "400%"}};

} // namespace

QRect MyMainWindow::visibleRect() const {
    ZrImage* view = imageWidget();
    return view ? view->visibleImageRect() : QRect();
}

void MyMainWindow::doModeChange(int id) {
    if (id == previewChannel) return;
    previewChannel = id;
    emit previewModeChanged(visibleRect(), id, brightnessLevel);
}

void MyMainWindow::doBrightnessChange(int id) {
    if (id == brightnessLevel) return;
    brightnessLevel = id;
    emit previewModeChanged(visibleRect(), previewChannel, id);
}

void MyMainWindow::previewButtonPressed(int id) {
    if (spaceHeld && mouseHeld) return;
    if (id == 0) {
        viewMode = 1;
        emit modeChange(visibleRect(), 1);
        originalButton->hide();
        originalButton->setChecked(false);
        processedButton->show();
        processedButton->setChecked(true);
    } else if (id == 1) {
        viewMode = 0;
        emit modeChange(visibleRect(), 0);
        originalButton->show();
        originalButton->setChecked(true);
        processedButton->hide();
        processedButton->setChecked(false);
    }
}

void MyMainWindow::showOriginal() {
    previewButtonPressed(0);
}

void MyMainWindow::showProcessed() {
    previewButtonPressed(1);
}

void MyMainWindow::doDisplayOriginal(bool pressed) {
    (pressed ? processedButton : originalButton)->click();
    mouseHeld = pressed;
}

void MyMainWindow::doViewChanged() {
    // A batch shows none of its files: a refresh due meanwhile (a resize) would only take time.
    if (batching) return;
    trace("ZQ-MainWindow::doViewChanged()", TraceMarker::Begin);
    if (noiseEstimated && imageData) {
        if (viewMode == 1)
            imageData->doProc(&params);
        else
            emit requestUpdate(visibleRect());
    }
    traceValue("ZQ-MainWindow::doViewChanged() - end", noiseEstimated);
}

void MyMainWindow::resetViewForNewImage() {
    toolId = 4;
    if (ZrImage* view = imageWidget()) {
        view->setToolMode(4);
        view->setToolCursor(4);
    }
    viewMode = 1;
    processedButton->show();
    processedButton->setChecked(true);
    originalButton->hide();
    originalButton->setChecked(false);
    if (!batching) {
        if (ZrImage* view = imageWidget()) view->setZoom(0.0);
        updateZoomDisplay();
        doViewChanged();
    }
}

// The zoom text and the note follow the view's factor, however it changed (a step, fit, a
// resize that raised it to the fit factor): the zoom-options button names the scale in effect,
// at fit the fit's percentage; `zoomText` names the step ("Fit" at the fit factor).
void MyMainWindow::updateZoomDisplay() {
    ZrImage* view = imageWidget();
    if (!view) return;
    const double z = view->zoomFactor();
    const QString percent = QStringLiteral("%1%").arg(qRound(z * 100));
    zoomText = percent;
    for (const ZoomStep& step : kZoomSteps)
        if (sameStep(z, step.factor)) zoomText = QLatin1String(step.text);
    if (sameStep(z, view->fitZoom())) zoomText = QStringLiteral("Fit");
    zoomOptions->setText(percent);
    noteLabel->setVisible(z < 1.0 - 0.001);
}

void MyMainWindow::setZoomStep(double factor) {
    ZrImage* view = imageWidget();
    if (!view) return;
    // The view clamps to [fit, 4]: a step below the fit factor is the fit.
    const double fit = view->fitZoom();
    const double target = factor <= fit ? fit : std::min(factor, 4.0);
    if (sameStep(view->zoomFactor(), target)) return;
    view->setZoom(factor);
    updateZoomDisplay();
    doViewChanged();
}

void MyMainWindow::zoomFit() {
    setZoomStep(0.0);
}

void MyMainWindow::zoom50() {
    setZoomStep(0.5);
}

void MyMainWindow::zoom100() {
    setZoomStep(1.0);
}

void MyMainWindow::zoom200() {
    setZoomStep(2.0);
}

void MyMainWindow::zoom300() {
    setZoomStep(3.0);
}

void MyMainWindow::zoom400() {
    setZoomStep(4.0);
}

void MyMainWindow::zoomIn() {
    ZrImage* view = imageWidget();
    if (!view) return;
    // From fit the first step above the fit factor, from a step the next one.
    const bool atFit = zoomText == QLatin1String("Fit");
    const double from = atFit ? view->fitZoom() : view->zoomFactor() + 0.001;
    for (const ZoomStep& step : kZoomSteps)
        if (step.factor > from) {
            setZoomStep(step.factor);
            return;
        }
}

void MyMainWindow::zoomOut() {
    ZrImage* view = imageWidget();
    if (!view) return;
    if (zoomText == QLatin1String("Fit")) {
        // From fit the steps from 100 % up are tried first, then 50 % for a fit below it.
        const double fit = view->fitZoom();
        for (int i = int(std::size(kZoomSteps)) - 1; i >= 1; --i)
            if (fit > kZoomSteps[i].factor) {
                setZoomStep(kZoomSteps[i].factor);
                return;
            }
        if (fit < 0.5) setZoomStep(0.5);
        return;
    }
    const double from = view->zoomFactor();
    for (int i = int(std::size(kZoomSteps)) - 1; i >= 0; --i)
        if (kZoomSteps[i].factor < from - 0.001) {
            setZoomStep(kZoomSteps[i].factor);
            return;
        }
}

void MyMainWindow::toggleZoom() {
    ZrImage* view = imageWidget();
    if (!view) return;
    if (!sameStep(view->zoomFactor(), view->fitZoom())) {
        zoomFit();
        return;
    }
    // Back from fit to the step named, else 100 %.
    for (const ZoomStep& step : kZoomSteps)
        if (zoomText == QLatin1String(step.text)) {
            setZoomStep(step.factor);
            return;
        }
    zoom100();
}

void MyMainWindow::handleResizeTimerEvent() {
    doViewChanged();
}

void MyMainWindow::resizeEvent(QResizeEvent* event) {
    if (resizeTimer) {
        resizeTimer->stop();
        resizeTimer->start(1000);
    }
    QMainWindow::resizeEvent(event);
}

void MyMainWindow::moveLeftSplitter() {
    toggleSidePanel(presetsColumn, leftToggle, leftCollapsed, ":/images/left-carrot.png",
                    ":/images/right-carrot.png");
}

void MyMainWindow::moveRightSplitter() {
    toggleSidePanel(paramColumn, rightToggle, rightCollapsed, ":/images/right-carrot.png",
                    ":/images/left-carrot.png");
}

// The arrow points the way the panel would go; a hidden panel leaves its room to the view.
void MyMainWindow::toggleSidePanel(QFrame* column, QToolButton* toggle, bool& collapsed,
                                   const char* shownIcon, const char* hiddenIcon) {
    if (collapsed) {
        column->show();
        toggle->setIcon(QIcon(QString::fromLatin1(shownIcon)));
        collapsed = false;
        return;
    }
    column->hide();
    toggle->setIcon(QIcon(QString::fromLatin1(hiddenIcon)));
    collapsed = true;
    if (ZrImage* view = imageWidget())
        view->resize(view->width() + column->width() + 5, view->height());
    doViewChanged();
}

void MyMainWindow::handleMainSplitter(int, int index) {
    if (!firstImageLoaded && editMode != Plugin) return;
    if (index == 2)
        moveRightSplitter();
    else
        moveLeftSplitter();
}

// The window's own keys act on a photo and only as plain keys (Shift aside): with Ctrl, Alt or
// Meta they are other commands' shortcuts (Ctrl+Z is Undo, not Strong brightening).
bool MyMainWindow::viewKey(const QKeyEvent* key) const {
    return imageData &&
           !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

void MyMainWindow::keyPressEvent(QKeyEvent* event) {
    if (!viewKey(event)) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    // Letter keys that click a button of the panels.
    const std::pair<int, QAbstractButton*> buttonKeys[] = {
        {Qt::Key_A, channelButtons[0]},     {Qt::Key_L, channelButtons[1]},
        {Qt::Key_C, channelButtons[2]},     {Qt::Key_R, channelButtons[3]},
        {Qt::Key_B, channelButtons[4]},     {Qt::Key_N, groupHeaders[0]},
        {Qt::Key_D, groupHeaders[1]},       {Qt::Key_G, groupHeaders[2]},
        {Qt::Key_S, snapshotCaptureButton}, {Qt::Key_X, brightnessButtons[0]},
        {Qt::Key_Y, brightnessButtons[1]},  {Qt::Key_Z, brightnessButtons[2]}};
    for (const auto& [key, button] : buttonKeys) {
        if (event->key() != key) continue;
        if (button) button->click();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Space:
        if (spaceToggleEnabled) {
            processedButton->click();
            spaceHeld = true;
        }
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomIn();
        break;
    case Qt::Key_Minus:
        zoomOut();
        break;
    case Qt::Key_1:
        originalButton->click();
        break;
    case Qt::Key_2:
        processedButton->click();
        break;
    default:
        QMainWindow::keyPressEvent(event);
    }
}

void MyMainWindow::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Space || !viewKey(event)) {
        QMainWindow::keyReleaseEvent(event);
        return;
    }
    if (spaceToggleEnabled && !event->isAutoRepeat()) {
        originalButton->click();
        spaceHeld = false;
    }
}

bool MyMainWindow::handleSpace(QObject* watched, QKeyEvent* key) {
    // Only widgets: each key event also passes the window object that delivers it.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !spaceToggleEnabled || !imageData || key->key() != Qt::Key_Space ||
        key->modifiers() != Qt::NoModifier)
        return false;
    // Text fields take their blanks; dialogs and other windows keep their keys.
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) ||
        qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) ||
        widget->window() != this)
        return false;
    // Holding the key repeats it: the view must not flicker.
    if (key->isAutoRepeat()) return true;
    if (key->type() == QEvent::KeyPress) {
        processedButton->click();
        spaceHeld = true;
    } else {
        originalButton->click();
        spaceHeld = false;
    }
    return true;
}

bool MyMainWindow::commitTypedValues() {
    if (destroying) return false;
    bool committed = false;
    for (ZrSlider* s : sliders) committed = s->commitTypedValue() || committed;
    return committed;
}

bool MyMainWindow::belongsHere(const QObject* o) const {
    if (o == windowHandle()) return true;
    if (const auto* widget = qobject_cast<const QWidget*>(o)) return widget->window() == this;
    for (; o; o = o->parent())
        if (o == this) return true;
    return false;
}

bool MyMainWindow::actsOnTypedValues(QObject* watched, QEvent* event) const {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Shortcut:
    case QEvent::Drop:
    case QEvent::Close:
        break;
    default:
        return false;
    }
    const auto typing = std::find_if(sliders.begin(), sliders.end(),
                                     [](const ZrSlider* s) { return s->hasTypedValue(); });
    if (typing == sliders.end() || !belongsHere(watched)) return false;
    ZrSlider* slider = *typing;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // Seen first where the platform delivers it, before the press moves the focus: a click
        // into the box goes on with the typing, any other click acts.
        const QWidget* target = watched == windowHandle()
                                    ? childAt(static_cast<QMouseEvent*>(event)->pos())
                                    : static_cast<QWidget*>(watched);
        return !target || !(target == slider->edit() || slider->edit()->isAncestorOf(target));
    }
    case QEvent::KeyPress:
        // Keys reach the box with the focus: what it passes on is the window's key.
        if (watched == slider->edit())
            return slider->keyLeavesValueBox(static_cast<QKeyEvent*>(event));
        return watched != windowHandle();
    case QEvent::Shortcut:
    case QEvent::Drop:
        return true;
    case QEvent::Close:
        return watched == this || watched == windowHandle();
    default:
        return false;
    }
}

bool MyMainWindow::holdInput(QObject* watched, QEvent* event) {
    QEvent* kept = nullptr;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        kept = new QMouseEvent(*static_cast<QMouseEvent*>(event));
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        kept = new QKeyEvent(*static_cast<QKeyEvent*>(event));
        break;
    case QEvent::Wheel:
        kept = new QWheelEvent(*static_cast<QWheelEvent*>(event));
        break;
    case QEvent::Shortcut: {
        const auto* shortcut = static_cast<QShortcutEvent*>(event);
        kept = new QShortcutEvent(shortcut->key(), shortcut->shortcutId(), shortcut->isAmbiguous());
        break;
    }
    default:
        return false;
    }
    if (!belongsHere(watched)) {
        delete kept;
        return false;
    }
    heldInput.emplace_back(watched, kept);
    return true;
}

void MyMainWindow::releaseHeldInput() {
    // Posted in arrival order, they come once the action that committed the value is over.
    std::vector<std::pair<QPointer<QObject>, QEvent*>> held;
    held.swap(heldInput);
    for (auto& [receiver, event] : held) {
        if (receiver)
            QCoreApplication::postEvent(receiver, event);
        else
            delete event;
    }
}

bool MyMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (inputHold > 0 && !destroying && holdInput(watched, event)) return true;
    if (actsOnTypedValues(watched, event)) commitTypedValues();
    switch (event->type()) {
    case QEvent::ToolTip:
        if (!QSettings().value(QStringLiteral("ENABLE_TOOLTIP"), 1).toBool()) return true;
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (handleSpace(watched, static_cast<QKeyEvent*>(event))) return true;
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

// The preview pipeline reads the checked buttons, not the remembered ids.
int MyMainWindow::previewChannelId() const {
    return channelGroup->checkedId();
}

int MyMainWindow::brightnessId() const {
    return brightnessGroup->checkedId();
}
