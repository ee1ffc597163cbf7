/*
 * Keeps the picture a preview shows: it turns RGB source pixels into a 32-bit view, samples the
 * wanted rectangle, runs the noise engine on the sample and lays the result over the view.
 * setSourceImage has to come first; setup may then replace the plain view with the engine's own
 * conversion. modeChange, requestUpdate and doParamChanged lead to doProc, which works on the
 * inputRect and decimation that requestUpdate or setInRectDec left behind. Since the engine pumps
 * events while it runs, busy, refreshPending and needsProcessing decide whether a run happens now
 * or later.
 */
#include "imagedata.h"

#include "programerror.h"
#include "tracelog.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstring>

// The result is a multiple of 16 with at least one byte to spare: 100 pixels of type 1 take 300
// bytes and give 304, while 16 pixels take 48 and give 64. Buffers walked with this stride must be
// sized from it, not from the packed width.
int sampleRowBytes(int pixels, int pixelType) {
    const int bytes = pixels * (pixelType == 1 ? 3 : 6);
    return 16 * (bytes / 16 + 1);
}

// Both strides are in bytes, also for the 16-bit source, so the row is found on the byte pointer
// before the cast. Output bytes run blue, green, red, alpha, which is Format_ARGB32 on a
// little-endian machine.
void rgb16ToArgb32(int pixels, int rows, const uint8_t* src, int srcStride, uint8_t* dst,
                   int dstStride) {
    for (int y = 0; y < rows; ++y) {
        const auto* s = reinterpret_cast<const uint16_t*>(src + ptrdiff_t(y) * srcStride);
        uint8_t* d = dst + ptrdiff_t(y) * dstStride;
        for (int x = 0; x < pixels; ++x) {
            // 15-bit samples: full scale 32768; from 32640 on the value rounds to white.
            for (int c = 0; c < 3; ++c) {
                // The shift maps 16384 to 128 and 32640 to 255. Without the test, full scale 32768
                // would give 256, which wraps to 0 in a byte and turns white into black.
                const unsigned v = s[3 * x + c];
                d[4 * x + 2 - c] = v >= 32640 ? 255 : uint8_t(v >> 7);
            }
            d[4 * x + 3] = 255;
        }
    }
}

void rgb8ToArgb32(int pixels, int rows, const uint8_t* src, int srcStride, uint8_t* dst,
                  int dstStride) {
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = src + ptrdiff_t(y) * srcStride;
        uint8_t* d = dst + ptrdiff_t(y) * dstStride;
        for (int x = 0; x < pixels; ++x) {
            d[4 * x] = s[3 * x + 2];
            d[4 * x + 1] = s[3 * x + 1];
            d[4 * x + 2] = s[3 * x];
            d[4 * x + 3] = 255;
        }
    }
}

// Alpha is dropped here, and rgb8ToArgb32 writes 255 on the way back, so the round trip in
// doPostProcess keeps colours but not transparency.
void argb32ToRgb8(int pixels, int rows, const uint8_t* src, int srcStride, uint8_t* dst,
                  int dstStride) {
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = src + ptrdiff_t(y) * srcStride;
        uint8_t* d = dst + ptrdiff_t(y) * dstStride;
        for (int x = 0; x < pixels; ++x) {
            d[3 * x] = s[4 * x + 2];
            d[3 * x + 1] = s[4 * x + 1];
            d[3 * x + 2] = s[4 * x];
        }
    }
}

// The starting inputRect has width and height -1, so MyImageData::doProc finds no sample to take
// and returns until a real rectangle has been set.
ZrImageData::ZrImageData(ImageDataOwner* owner, QObject* parent)
    : QObject(parent), inputRect(0, 0, -1, -1), owner(owner) {}

ZrImageData::~ZrImageData() = default;

QRect ZrImageData::sourceRect() const {
    return sourceView ? sourceView->rect() : QRect();
}

// Keeps the pixel pointer, not a copy: getInRectData and the banding estimate read it later, so
// the buffer must outlive its use here. Type 1 means 8-bit RGB; any other value is read as 16-bit
// samples.
int ZrImageData::setSourceImage(int w, int h, uint8_t* pixels, int rowBytes, int type) {
    processedPreview.reset();
    history.reset();
    sourceView = std::make_unique<QImage>(w, h, QImage::Format_ARGB32);
    if (type == 1)
        rgb8ToArgb32(w, h, pixels, rowBytes, sourceView->bits(), int(sourceView->bytesPerLine()));
    else
        rgb16ToArgb32(w, h, pixels, rowBytes, sourceView->bits(), int(sourceView->bytesPerLine()));
    viewImage = std::make_unique<QImage>(w, h, QImage::Format_ARGB32);
    sourcePixels = pixels;
    sourceRowBytes = rowBytes;
    pixelType = type;
    width = w;
    height = h;
    roi = QRect(0, 0, w, h);
    // A new QImage starts with uninitialised pixels; this fills the view from the source before it
    // is painted.
    makeViewImage(roi, nullptr, false);
    history = std::make_unique<ParamHistory>(this);
    return 0;
}

// Converts into a separate image so that a failure leaves sourceView as it was. Only the display
// changes: samples for processing still come from sourcePixels.
void ZrImageData::setup() {
    if (!sourceView || !gImProc) return;
    trace("ZQ-ZrImageData::setup(), PS2QImage()", TraceMarker::Begin);
    QImage managed(sourceView->size(), QImage::Format_ARGB32);
    PSImage src{pixelType, sourcePixels, sourceRowBytes, width, height, 1};
    const int rc = gImProc->PS2QImage(&src, managed.bits(), int(managed.bytesPerLine()),
                                      managed.width(), managed.height(), 1.0f);
    // 0: a profile could not be used and the pixels came unconverted, which is still the image;
    // other failures keep the plain view rather than showing an unfilled one.
    if (rc == 1 || rc == 0) {
        *sourceView = managed;
        makeViewImage(sourceRect(), nullptr, false);
    } else {
        traceValue("ZQ-ZrImageData::setup(), PS2QImage() rc", rc);
    }
    trace("ZQ-ZrImageData::setup(), PS2QImage()", TraceMarker::End);
}

// Rebuilds the rectangle from the source or the processed image, then post-processes it. The fresh
// pixels matter because doPostProcess works in place and would otherwise be applied to its own
// output. Modes other than 0 and 1 leave the view alone and still return true. False means there
// is no source, or the processed image differs in size from the clipped rectangle.
bool ZrImageData::makeViewImage(const QRect& rect, const QImage* processed, bool postProcess) {
    if (!sourceView) return false;
    trace("ZQ-ZrImageData::makeViewImage()", TraceMarker::Begin);
    const QRect r = rect.normalized() & sourceRect();
    traceValue(
        "ZQ-ZrImageData::makeViewImage(), rect",
        QStringLiteral("%1, %2, %3, %4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height()));
    // A rectangle wholly outside the image counts as done, so callers carry on as after a redraw.
    if (r.isEmpty()) {
        trace("ZQ-ZrImageData::makeViewImage()", TraceMarker::End);
        return true;
    }
    if (displayMode == 0 || displayMode == 1) {
        // A processed image of the rectangle's size covers all of it: the source rows would only
        // be written over.
        const bool overlay = displayMode == 1 && processed;
        if (!overlay || processed->size() != r.size())
            for (int y = r.top(); y <= r.bottom(); ++y)
                std::memcpy(viewImage->scanLine(y) + 4 * r.left(),
                            sourceView->constScanLine(y) + 4 * r.left(), size_t(4) * r.width());
        if (overlay) {
            // The source rows have already been copied by now, so a preview of the wrong size
            // leaves plain, not post-processed pixels in the view.
            if (processed->size() != r.size()) return false;
            for (int y = 0; y < r.height(); ++y)
                std::memcpy(viewImage->scanLine(r.top() + y) + 4 * r.left(),
                            processed->constScanLine(y), size_t(4) * r.width());
        }
        if (postProcess)
            doPostProcess(viewImage->scanLine(r.top()) + 4 * r.left(),
                          int(viewImage->bytesPerLine()), r.width(), r.height());
    }
    trace("ZQ-ZrImageData::makeViewImage()", TraceMarker::End);
    return true;
}

// Samples by taking the top-left pixel of each d by d cell, without averaging. Rectangles reaching
// outside the image are refused, not clipped, and d below 1 is refused before it can divide. The
// output rows are packed at 3 or 6 bytes per pixel.
bool ZrImageData::getInRectData(QRect rect, int d, uint8_t* out, int outRowBytes) const {
    if (!sourceView || d < 1 || rect.right() >= sourceView->width() ||
        rect.bottom() >= sourceView->height() || rect.left() < 0 || rect.top() < 0)
        return false;
    // Division drops an incomplete last cell: 101 columns at d = 2 give 50 samples, the last at
    // offset 98, so reads stay inside the rectangle.
    const int cols = rect.width() / d;
    const int rows = rect.height() / d;
    const int bpp = pixelType == 1 ? 3 : 6;
    for (int i = 0; i < rows; ++i) {
        const uint8_t* s = sourcePixels + ptrdiff_t(rect.top() + i * d) * sourceRowBytes;
        uint8_t* o = out + ptrdiff_t(i) * outRowBytes;
        for (int j = 0; j < cols; ++j)
            std::memcpy(o + ptrdiff_t(j) * bpp, s + ptrdiff_t(rect.left() + j * d) * bpp,
                        size_t(bpp));
    }
    return true;
}

// The base class leaves the image unprocessed; MyImageData supplies the real doProc and
// doPostProcess.
void ZrImageData::doProc(const piParam*) {}

void ZrImageData::doPostProcess(uint8_t*, int, int, int) {}

void ZrImageData::applyParamsToWindow(const piParam& record) {
    if (owner) owner->setParameters(record);
}

void ZrImageData::setRoi(const QRect& rect) {
    roi = rect & sourceRect();
}

// displayMode must change before makeViewImage, which reads it to decide whether a processed image
// is laid on top.
void ZrImageData::modeChange(const QRect& rect, int mode) {
    if (mode == displayMode) return;
    displayMode = mode;
    if (!makeViewImage(rect, nullptr, needsPostProcess())) return;
    if (mode != 0) {
        // doProc lays its result and emits updateView itself, or schedules a run that will, so
        // nothing is emitted here.
        if (needsProcessing) {
            doProc(&owner->currentParams());
            return;
        }
        if (!makeViewImage(rect, processedPreview.get(), needsPostProcess())) return;
    }
    emit updateView(rect);
}

// Drops all recorded steps and makes the current parameters the first entry of the new history.
void ZrImageData::restartHistory() {
    if (!history) return;
    history = std::make_unique<ParamHistory>(this);
    history->push(owner->currentParams());
    emit historyStatusChange(history->status());
}

// 1 records the current parameters, 2 undoes, 3 redoes; any other command only reports the status
// again.
void ZrImageData::historyRequest(int command) {
    if (!history) return;
    if (command == 1)
        history->push(owner->currentParams());
    else if (command == 2)
        history->undo();
    else if (command == 3)
        history->redo();
    emit historyStatusChange(history->status());
}

// A null rectangle stands for the whole source. In mode 1 the plain source is laid first and
// doProc then covers it, so if doProc has to postpone its run the view shows unprocessed pixels
// until the refresh.
void ZrImageData::requestUpdate(const QRect& rect) {
    // The preview pumps events while it runs: a request arriving meanwhile on this same thread
    // is dropped instead of waiting for a lock it already holds.
    if (!mutex.tryLock()) return;
    const QRect r = rect.isNull() ? sourceRect() : rect;
    if (makeViewImage(r, nullptr, needsPostProcess())) {
        if (displayMode == 1) {
            inputRect = r & sourceRect();
            doProc(&owner->currentParams());
        }
        emit updateView(r);
    }
    mutex.unlock();
}

void ZrImageData::doParamChanged(const piParam* params) {
    doProc(params);
}

// Only records what to sample next; no run starts here. In mode 0 the flag makes the next
// modeChange process afresh, and a run already under way notices the change when it ends.
void ZrImageData::setInRectDec(const QRect& rect, int d) {
    inputRect = rect & sourceRect();
    decimation = std::max(1, d);
    if (displayMode == 0) needsProcessing = true;
}

// Lays the last preview again with post-processing and without calling the noise engine. If the
// preview no longer matches the rectangle's size, no update is sent.
void ZrImageData::doPreviewModeChanged(const QRect& rect, int, int) {
    if (makeViewImage(rect, processedPreview.get(), true)) emit updateView(rect);
}

// Clears the flag, so that modeChange shows the preview at hand instead of running doProc.
void ZrImageData::setNeedsUpd() {
    needsProcessing = false;
}

MyImageData::MyImageData(ImageDataOwner* owner, QObject* parent) : ZrImageData(owner, parent) {}

// useDialog counts only together with withProgress; without progress the callback is null.
ProgressInfo MyImageData::progressRecord(bool withProgress, bool useDialog) const {
    ProgressInfo p{};
    p.stageBudget = 0;
    p.total = 10000000;
    p.callback = !withProgress ? nullptr : useDialog ? progressDialogCallback : progressBarCallback;
    p.context = static_cast<ProgressTarget*>(owner);
    p.position = 0;
    return p;
}

// Brings the banding tables up to date with DMD (bit 1 rows, bit 2 columns) and the whole part of
// DSS. Estimates run on the full undecimated image, so one table serves every rectangle and zoom.
// False means cancelled; another failure only leaves that direction invalid, and processing goes
// on without it.
bool MyImageData::prepareBanding(const piParam& params, bool withProgress, bool useDialog) {
    const int b = int(params.DSS);
    if (params.DMD <= 0) {
        // Recording the switched-off value keeps procImData from passing old tables, and makes
        // switching back on estimate again.
        cachedDMD = params.DMD;
        return true;
    }
    if (b == cachedBandingWidth && params.DMD == cachedDMD) return true;
    // Tables start at zero (no offsets) and count only once an estimate has filled them.
    if (rowTable.empty()) rowTable.assign(size_t(3) * height + 32, 0);
    if (columnTable.empty()) columnTable.assign(size_t(3) * width + 32, 0);
    cachedDMD = params.DMD;
    cachedBandingWidth = b;
    rowsValid = columnsValid = false;
    const PSImage whole{pixelType, sourcePixels, sourceRowBytes, width, height, 1};
    bool complete = true;
    for (int direction : {1, 2}) {
        if (!(params.DMD & direction)) continue;
        ProgressInfo progress = progressRecord(withProgress, useDialog);
        std::vector<int32_t>& table = direction == 1 ? rowTable : columnTable;
        ++estimatesRun;
        const int rc = gImProc->estimateBanding(&progress, &whole, direction, b, table.data());
        (direction == 1 ? rowsValid : columnsValid) = rc == 1;
        if (rc != 1) complete = false;
        if (rc == 0) {
            cachedBandingWidth = -1;
            return false; // cancelled: the whole processing is
        }
    }
    if (!complete) cachedBandingWidth = -1; // estimate again next time
    return true;
}

// Returns 0 when the banding estimate was cancelled, otherwise the engine's own code. rect is in
// source pixels, while w and h count samples, so they differ from the rectangle's size when d is
// above 1.
int MyImageData::procImData(const piParam* params, const QRect* rect, int type, int w, int h,
                            const uint8_t* in, int inRowBytes, uint8_t* out, int outRowBytes, int d,
                            bool withProgress, bool useDialog) {
    trace("ZQ-MyImageData::procImData()", TraceMarker::Begin);
    if (!prepareBanding(*params, withProgress, useDialog)) {
        traceValue("ZQ-MyImageData::procImData() - end, rc", 0);
        return 0;
    }
    // The engine works in place on out. doProc passes one buffer as both, which needs no copy;
    // otherwise rows go one by one because the strides may differ.
    if (in != out) {
        const size_t rowBytes = size_t(w) * (type == 1 ? 3 : 6);
        for (int y = 0; y < h; ++y)
            std::memcpy(out + ptrdiff_t(y) * outRowBytes, in + ptrdiff_t(y) * inRowBytes, rowBytes);
    }
    NoiseParams levels{};
    ZrImProc::makeEngineParams(*params, levels);
    // The product picks the median step: ACC = 1 gives 0.05 and so 2, a product of 0.015 gives 1,
    // and 0.01 or less gives 0.
    const double smoothing = params->ACC * 0.05;
    const int median = smoothing > 0.02 ? 2 : smoothing > 0.01 ? 1 : 0;

    // The engine reads triple i for sample row i; with a decimated sample that is image row
    // top + i * d, so the tables are picked out row by row.
    const auto bands = [d](const std::vector<int32_t>& table, int first, int count,
                           std::vector<int32_t>& picked) -> const int32_t* {
        // Undecimated samples can point straight into the table. Otherwise, with first = 10 and d
        // = 4, sample row 2 is image row 18 and its triple starts at entry 54.
        if (d == 1) return table.data() + 3 * ptrdiff_t(first);
        picked.assign(size_t(3) * count + 32, 0);
        for (int i = 0; i < count; ++i)
            std::copy_n(table.data() + 3 * (ptrdiff_t(first) + ptrdiff_t(i) * d), 3,
                        picked.data() + 3 * i);
        return picked.data();
    };
    // These hold the picked triples and must live until reduceNoise returns, since it gets bare
    // pointers into them.
    std::vector<int32_t> pickedRows, pickedColumns;
    const int32_t* rowBands = (cachedDMD == 1 || cachedDMD == 3) && rowsValid
                                  ? bands(rowTable, rect->top(), h, pickedRows)
                                  : nullptr;
    const int32_t* columnBands = (cachedDMD == 2 || cachedDMD == 3) && columnsValid
                                     ? bands(columnTable, rect->left(), w, pickedColumns)
                                     : nullptr;

    ProgressInfo progress = progressRecord(withProgress, useDialog);
    PSImage image{type, out, outRowBytes, w, h, d};
    const int rc = gImProc->reduceNoise(&progress, &image, &levels, float(params->MDB), median,
                                        float(smoothing), float(params->NCB),
                                        float(params->AAG * 0.015), rowBands, columnBands);
    traceValue("ZQ-MyImageData::procImData() - end, rc", rc);
    return rc;
}

// Folds any number of requests into one pending run. The parameters are read when it runs, not
// when it was asked for, and the guarded pointer covers this object being deleted in between.
void MyImageData::scheduleRefresh() {
    if (refreshPending) return;
    refreshPending = true;
    QPointer<MyImageData> self(this);
    const auto refresh = [self] {
        if (!self) return;
        // Cleared before doProc, so that a run which is blocked again can schedule the next one.
        self->refreshPending = false;
        self->doProc(&self->owner->currentParams());
    };
    // Waiting for the engine to fall idle avoids a zero timer firing over and over while a long
    // run pumps events.
    if (gImProc && gImProc->engineBusy())
        gImProc->runWhenIdle(refresh);
    else
        QTimer::singleShot(0, this, refresh);
}

// Samples inputRect, reduces noise, converts the result to a preview and lays it in the view. It
// may return without a result: a blocked run is scheduled again, while a missing source or engine
// or an empty sample ends it.
void MyImageData::doProc(const piParam* params) {
    trace("ZQ-MyImageData::doProc()", TraceMarker::Begin);
    owner->setProgressText(QStringLiteral("processing..."));
    if (busy) {
        // A nested request is not run inside the running one; the preview is refreshed once
        // it has finished, with the parameters current then.
        qDebug("MyImageData::doProc, reentry blocked!");
        scheduleRefresh();
        return;
    }
    if (!sourceView || !gImProc) return;
    if (gImProc->engineBusy()) {
        // Another engine call (a full-size run) pumps events: the engine would refuse this one
        // and its untouched sample would pass for a processed preview.
        needsProcessing = true;
        scheduleRefresh();
        return;
    }
    // The view may move or zoom while the engine pumps events: this run works on, and lays its
    // result at, the rectangle it was asked for.
    const QRect rect = inputRect;
    const int d = decimation;
    const int rw = std::min(rect.width(), sourceView->width());
    const int rh = std::min(rect.height(), sourceView->height());
    const int sw = rw / d;
    const int sh = rh / d;
    if (sw < 1 || sh < 1) {
        trace("ZQ-MyImageData::doProc()", TraceMarker::End);
        return;
    }
    busy = true;
    // The stride covers the padded row, and the buffer gets one row more than the sample has.
    workRowBytes = sampleRowBytes(sw, pixelType);
    // The sample is taken straight into the buffer the engine works on.
    std::vector<uint8_t> work(size_t(sh + 1) * workRowBytes);
    if (!getInRectData(rect, d, work.data(), workRowBytes)) {
        trace("ZA:DoProc() - getInRectData", TraceMarker::Failure);
        showFatalErrorDialog(gTraceLog, kFatalInputSampling,
                             QStringLiteral("GetInRectData failure"),
                             QStringLiteral("Plug-in fails to get image data."));
        throw ProgramError("getInRectData failure");
    }
    const int r = procImData(params, &rect, pixelType, sw, sh, work.data(), workRowBytes,
                             work.data(), workRowBytes, d, true, false);
    // Only 1 counts as success; a cancelled estimate, 0, also ends here and is reported as 1000.
    if (r != 1) {
        showFatalErrorDialog(gTraceLog, 1000 + r, QStringLiteral("Proc Engine Error"), QString());
        throw ProgramError("ProcEngine Error");
    }
    // The last preview's image is converted into again when it has the size: a fresh one of a
    // whole photo's size costs more in first touches of its memory than the conversion itself.
    std::unique_ptr<QImage> preview;
    if (processedPreview && processedPreview->size() == QSize(rw, rh))
        preview = std::move(processedPreview);
    else
        preview = std::make_unique<QImage>(rw, rh, QImage::Format_ARGB32);
    trace("ZQ-MyImageData::doProc(), PSImage2QImage()", TraceMarker::Begin);
    PSImage processed{pixelType, work.data(), workRowBytes, sw, sh, 1};
    // Rounding can make the two ratios differ: 1001 by 600 at d = 2 gives a 500 by 300 sample with
    // ratios 2.002 and 2.0, and the smaller is used.
    const float scale = std::min(float(rw) / float(sw), float(rh) / float(sh));
    const int converted = gImProc->PS2QImage(&processed, preview->bits(),
                                             int(preview->bytesPerLine()), rw, rh, scale);
    trace("ZQ-MyImageData::doProc(), PSImage2QImage()", TraceMarker::End);
    // 0: shown unconverted (a profile that cannot be opened), not thrown away.
    if (converted == 1 || converted == 0) {
        processedPreview = std::move(preview);
        qDebug() << "MyImageData::doProc, makeViewImage, m_inRect=" << rect
                 << "procImage size=" << processedPreview->size();
        const bool moved = inputRect != rect || decimation != d;
        if (makeViewImage(rect, processedPreview.get(), needsPostProcess())) {
            if (moved) {
                // Only part of what is now in view is processed: the rest is run for at once.
                needsProcessing = true;
                scheduleRefresh();
            } else {
                needsProcessing = false;
                emit procDone();
            }
            emit updateView(rect);
        }
    } else {
        // The view keeps what it showed; an unfilled preview is never painted (nor the last one,
        // which it may have written over: a processed view is made anew).
        traceValue("ZQ-MyImageData::doProc(), PSImage2QImage() rc", converted);
        needsProcessing = true;
    }
    owner->updateProgressBar(100, 100);
    // Stays set until after the signals, so a slot called directly from them that asks for
    // processing gets a scheduled refresh instead of a nested run.
    busy = false;
    trace("ZQ-MyImageData::doProc()", TraceMarker::End);
}

bool MyImageData::needsPostProcess() const {
    return owner->previewChannelId() > 0 || owner->brightnessId() > 0;
}

// Levels a rectangle of the view in place by way of a temporary 8-bit RGB copy. The source and the
// stored preview are not touched, so another channel or brightness can be shown without a new
// noise run.
void MyImageData::doPostProcess(uint8_t* argb, int rowBytes, int w, int h) {
    const int channel = std::max(0, owner->previewChannelId());
    const int level = owner->brightnessId();
    // Brightness 1 and 2 aim at 100 and 160, anything else at 0; channels above 1 use a quarter,
    // 25 and 40.
    int target = level == 1 ? 100 : level == 2 ? 160 : 0;
    if (channel > 1) target /= 4;
    const int stride = sampleRowBytes(w, 1);
    std::vector<uint8_t> rgb(size_t(stride) * h);
    argb32ToRgb8(w, h, argb, rowBytes, rgb.data(), stride);
    // The engine numbers channels 3 and 4 the other way round from the owner: channel 3 at
    // brightness 2 calls autoLevel with view 4 and target 40.
    const int view = channel == 3 ? 4 : channel == 4 ? 3 : channel;
    const int rc = gImProc->autoLevel(rgb.data(), stride, w, h, view, target);
    if (rc != 1) {
        traceValue("ZQ-MyImageData::doPostProcess(), error RC", rc);
        showFatalErrorDialog(gTraceLog, 1000 + rc, QStringLiteral("zrRGB2YCbCrAutoLevel error"),
                             QString());
        throw ProgramError("zrRGB2YCbCrAutoLevel error");
    }
    rgb8ToArgb32(w, h, rgb.data(), stride, argb, rowBytes);
}
