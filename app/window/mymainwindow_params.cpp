// The editor window's parameters: sliders and record, reset, presets, snapshots, undo and redo.
#include "mymainwindow.h"

#include "params.h"
#include "presetfolders.h"
#include "presetitem.h"
#include "tracelog.h"
#include "zrimage.h"
#include "zrpresets.h"
#include "zrslider.h"

#include <QAction>
#include <QButtonGroup>
#include <QScopeGuard>
#include <QSettings>
#include <QToolButton>

namespace {

// The keys of the parameter map, in record order.
const char* const kParamKeys[] = {"RMD", "MST", "NRB", "NGD", "ASN", "AHN", "ACC",
                                  "NCB", "MAG", "MDB", "AAG", "DMD", "DSS"};

} // namespace

// Rebuilds params from the map, which is the master copy; a value written to params alone is lost
// at the next call. Starting from the defaults gives fields without a key a defined value, while a
// listed key missing from the map reads as 0.
void MyMainWindow::updateParamRecord() {
    piParam p = piParam::defaults();
    p.RMD = int32_t(paramMap.value(QStringLiteral("RMD")));
    p.MST = paramMap.value(QStringLiteral("MST"));
    p.NRB = paramMap.value(QStringLiteral("NRB"));
    p.NGD = paramMap.value(QStringLiteral("NGD"));
    p.ASN = paramMap.value(QStringLiteral("ASN"));
    p.AHN = paramMap.value(QStringLiteral("AHN"));
    p.ACC = paramMap.value(QStringLiteral("ACC"));
    p.NCB = paramMap.value(QStringLiteral("NCB"));
    p.MAG = paramMap.value(QStringLiteral("MAG"));
    p.MDB = paramMap.value(QStringLiteral("MDB"));
    p.AAG = paramMap.value(QStringLiteral("AAG"));
    p.DMD = int32_t(paramMap.value(QStringLiteral("DMD")));
    p.DSS = paramMap.value(QStringLiteral("DSS"));
    params = p;
}

// DMD holds two flags: 1 checks the first button, 2 the second, 3 both. Outside 1 to 3 both are
// cleared and the DSS slider is disabled.
void MyMainWindow::updateSliders() {
    for (ZrSlider* slider : sliders) slider->setSliderValue(paramMap.value(slider->key()));
    const int dmd = int(paramMap.value(QStringLiteral("DMD")));
    const bool on = dmd >= 1 && dmd <= 3;
    dmdButtons->button(0)->setChecked(on && (dmd & 1));
    dmdButtons->button(1)->setChecked(on && (dmd & 2));
    if (ZrSlider* width = slider(QStringLiteral("DSS"))) width->setEnabled(on);
}

// Returns null for an unknown key, so callers test the result before using it.
ZrSlider* MyMainWindow::slider(const QString& key) const {
    for (ZrSlider* s : sliders)
        if (s->key() == key) return s;
    return nullptr;
}

void MyMainWindow::doSliderChange(ZrSlider* s) {
    trace("ZQ-MainWindow::doSliderChange()", TraceMarker::Begin);
    // A typed value is committed by the click or key that ends the typing: what the user does
    // meanwhile waits for its preview, so that the action comes first and whole.
    const bool typed = s->committingTypedValue();
    if (typed) ++inputHold;
    // The guard runs after both signals have been handled and on every way out. Counting lets
    // nested commits share the hold: input is released only when the outermost one ends.
    const auto hold = qScopeGuard([this, typed] {
        if (typed && --inputHold == 0) releaseHeldInput();
    });
    paramMap.insert(s->key(), s->value());
    updateParamRecord();
    leavePreset();
    emit paramsChanged(&params);
    emit requestUndoRedo(1);
    trace("ZQ-MainWindow::doSliderChange()", TraceMarker::End);
}

// The argument is ignored and both buttons are read, so the value is right whichever was clicked:
// the second alone gives 2, both give 3.
void MyMainWindow::doDMDChange(int) {
    const int dmd =
        (dmdButtons->button(0)->isChecked() ? 1 : 0) + (dmdButtons->button(1)->isChecked() ? 2 : 0);
    paramMap.insert(QStringLiteral("DMD"), dmd);
    if (ZrSlider* width = slider(QStringLiteral("DSS"))) width->setEnabled(dmd != 0);
    updateParamRecord();
    leavePreset();
    emit paramsChanged(&params);
    emit requestUndoRedo(1);
}

// Values and keys are paired by position, so this array must keep the order and length of
// kParamKeys. It brings map, record and controls into line but emits nothing; callers decide
// whether to announce the change and record an undo step.
void MyMainWindow::setParameters(const piParam& p) {
    const double values[] = {double(p.RMD), p.MST, p.NRB, p.NGD, p.ASN,         p.AHN, p.ACC,
                             p.NCB,         p.MAG, p.MDB, p.AAG, double(p.DMD), p.DSS};
    for (size_t i = 0; i < std::size(kParamKeys); ++i)
        paramMap.insert(QString::fromLatin1(kParamKeys[i]), values[i]);
    updateParamRecord();
    updateSliders();
}

void MyMainWindow::doResetAll() {
    trace("ZQ-MainWindow::doResetAll()", TraceMarker::Begin);
    // This also requests the undo step, which is why none follows below.
    resetParameters();
    updateSliders();
    leavePreset();
    if (brightnessButtons[0]) brightnessButtons[0]->setChecked(true);
    // The preview mode is announced only if the level really changes, and after the member has
    // been set.
    if (brightnessLevel != 0) {
        brightnessLevel = 0;
        emit previewModeChanged(visibleRect(), previewChannel, 0);
    }
    emit paramsChanged(&params);
    trace("ZQ-MainWindow::doResetAll()", TraceMarker::End);
}

// Records the values for undo without emitting paramsChanged, so callers that need a new preview
// must ask for it themselves.
void MyMainWindow::setInitialParameters(const piParam& p) {
    setParameters(p);
    emit requestUndoRedo(1);
}

void MyMainWindow::resetParameters() {
    setParameters(piParam::defaults());
    emit requestUndoRedo(1);
}

// Compares with the neutral values: 0 for the nine in the list, 1.0 for NCB and 20.0 for DSS.
// maybeSaveBeforeClose relies on this.
bool MyMainWindow::paramsModified() const {
    const piParam& p = params;
    // A NaN compares unequal and so counts as a change.
    for (double v : {p.MST, p.NRB, p.NGD, p.ASN, p.AHN, p.ACC, p.MAG, p.MDB, p.AAG})
        if (!(v == 0)) return true;
    return !(p.NCB == 1.0) || !(p.DSS == 20.0);
}

// Bit 1 allows undo and bit 2 redo, so 3 enables both. Button and menu action are switched
// together.
void MyMainWindow::setEnableUndoReDo(int status) {
    historyStatus = status;
    undoButton->setEnabled(status & 1);
    undoAct->setEnabled(status & 1);
    redoButton->setEnabled(status & 2);
    redoAct->setEnabled(status & 2);
    if (ZrImage* view = imageWidget()) view->setToolMode(toolId);
}

void MyMainWindow::loadPresets() {
    presetsPanel->loadPresetCategories(appDataPath + QStringLiteral("/Presets"),
                                       QString::fromLatin1(kPresetPrefix));
}

// A preset holds values relative to an image's noise, so noiseEstimate must be in place before
// they are converted. The item's own values stay unchanged because p is a copy. Unlike the other
// changes this one does not call leavePreset, as the preset is now the one in effect.
void MyMainWindow::applyPreset(QListWidgetItem* item) {
    auto* preset = dynamic_cast<PresetItem*>(item);
    if (!preset) return;
    trace("ZQ-MainWindow::applyPreset()", TraceMarker::Begin);
    piParam p = preset->parameters;
    // Presets of format 4.0 and 4.1 know no debanding and no black level.
    if (preset->versionMajor == 4 && (preset->versionMinor == 0 || preset->versionMinor == 1)) {
        p.DMD = 0;
        p.NCB = 1.0;
        p.DSS = 20.0;
    }
    piParam absolute;
    ZrImProc::relativeToAbsolute(p, absolute, noiseEstimate);
    // Values made from a file's ratios and this image's estimate are checked like the file's.
    setParameters(withFiniteValues(absolute));
    emit paramsChanged(&params);
    emit requestUndoRedo(1);
    trace("ZQ-MainWindow::applyPreset()", TraceMarker::End);
}

// A new snapshot goes to the end and becomes the current one, even after stepping back. The limit
// is 99.
void MyMainWindow::captureSnapshot() {
    if (snapshots.size() >= 99) return;
    snapshots.push_back(params);
    const int count = int(snapshots.size());
    if (count == 99) presetsPanel->captureButton()->setEnabled(false);
    snapshotIndex = count - 1;
    presetsPanel->captureButton()->setText(QStringLiteral("Snap-%1").arg(count));
    // A single snapshot sits at index 0, yet Previous stays enabled, because gotoPrevSnap then
    // recalls that one.
    presetsPanel->previousSnapshotButton()->setEnabled(snapshotIndex > 0 || count == 1);
    presetsPanel->nextSnapshotButton()->setEnabled(false);
}

void MyMainWindow::gotoPrevSnap() {
    if (snapshots.size() == 1) {
        recallSnapshot();
        return;
    }
    // With three snapshots and index 2, one step back gives index 1 and the label Snap-2; at index
    // 0 nothing happens.
    if (snapshotIndex <= 0 || snapshotIndex >= int(snapshots.size())) return;
    --snapshotIndex;
    if (snapshotIndex == 0) presetsPanel->previousSnapshotButton()->setEnabled(false);
    presetsPanel->nextSnapshotButton()->setEnabled(true);
    presetsPanel->captureButton()->setText(QStringLiteral("Snap-%1").arg(snapshotIndex + 1));
    recallSnapshot();
}

void MyMainWindow::gotoNextSnap() {
    // Stops at the newest snapshot, and also when none has been taken.
    if (snapshotIndex < 0 || snapshotIndex + 1 >= int(snapshots.size())) return;
    ++snapshotIndex;
    if (snapshotIndex == int(snapshots.size()) - 1)
        presetsPanel->nextSnapshotButton()->setEnabled(false);
    presetsPanel->previousSnapshotButton()->setEnabled(true);
    presetsPanel->captureButton()->setText(QStringLiteral("Snap-%1").arg(snapshotIndex + 1));
    recallSnapshot();
}

// Expects a valid snapshotIndex; both callers check it. The recall is recorded like any other
// change, so it can be undone.
void MyMainWindow::recallSnapshot() {
    setParameters(piParam(snapshots[size_t(snapshotIndex)]));
    leavePreset();
    emit paramsChanged(&params);
    emit requestUndoRedo(1);
}

void MyMainWindow::leavePreset() {
    if (presetsPanel) presetsPanel->clearPresetInEffect();
}

// Requests use one signal: 1 follows a change of values, 2 is undo and 3 is redo. The preset mark
// is cleared first, since the restored values need not be the preset's.
void MyMainWindow::undoToolButtonClicked() {
    leavePreset();
    emit requestUndoRedo(2);
}

void MyMainWindow::redoToolButtonClicked() {
    leavePreset();
    emit requestUndoRedo(3);
}

// With STARTUP_MODE 1 the values are returned relative to this image's noise, the reverse of the
// conversion in applyPreset; any other setting returns them as they are.
piParam MyMainWindow::resultParameters() const {
    if (QSettings().value(QStringLiteral("STARTUP_MODE"), 0).toInt() != 1) return params;
    piParam relative;
    ZrImProc::absoluteToRelative(params, relative, noiseEstimate);
    return relative;
}
