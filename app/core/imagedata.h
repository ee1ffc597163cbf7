// The image being edited and its preview pipeline: the visible rectangle of the source is sampled
// at the view's decimation, noise-reduced with cached banding tables, converted for display and
// laid over the image the view paints.
#pragma once

#include "params.h"
#include "zrimproc.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QRect>

#include <memory>
#include <vector>

// What the image data needs of its window.
class ImageDataOwner : public ProgressTarget {
public:
    virtual const piParam& currentParams() const = 0;
    // Checked ids of the preview-channel (0..4) and auto-brighten (0..2) groups; -1 for none.
    virtual int previewChannelId() const = 0;
    virtual int brightnessId() const = 0;
    virtual void setProgressText(const QString& text) = 0;
    virtual void setParameters(const piParam& params) = 0;
};

// Sample rows: 16-byte padded, with 1 to 16 spare bytes (pixel type 1: 3 bytes a pixel,
// otherwise 6).
int sampleRowBytes(int pixels, int pixelType);

// Row converters between packed host pixels and 32-bit display pixels (bytes B, G, R, A).
void rgb16ToArgb32(int pixels, int rows, const uint8_t* src, int srcStride, uint8_t* dst,
                   int dstStride);
void rgb8ToArgb32(int pixels, int rows, const uint8_t* src, int srcStride, uint8_t* dst,
                  int dstStride);
void argb32ToRgb8(int pixels, int rows, const uint8_t* src, int srcStride, uint8_t* dst,
                  int dstStride);

class ZrImageData : public QObject, public HistoryOwner {
    Q_OBJECT
public:
    explicit ZrImageData(ImageDataOwner* owner, QObject* parent = nullptr);
    ~ZrImageData() override;

    // Takes a new source (not owned); a new, empty history starts.
    int setSourceImage(int width, int height, uint8_t* pixels, int rowBytes, int pixelType);
    // The colour-managed source view, through the engine's display conversion.
    void setup();
    bool makeViewImage(const QRect& rect, const QImage* processed, bool postProcess);
    bool getInRectData(QRect rect, int decimation, uint8_t* out, int outRowBytes) const;

    virtual void doProc(const piParam* params);
    virtual bool needsPostProcess() const { return false; }
    virtual void doPostProcess(uint8_t* argb, int rowBytes, int width, int height);

    // The history's view of this object: reprocess the preview, hand the record to the window.
    void reprocess(const piParam& record) override { doProc(&record); }
    void applyParamsToWindow(const piParam& record) override;

    QImage* sourceViewImage() const { return sourceView.get(); }
    QImage* viewImagePtr() const { return viewImage.get(); }
    const QImage* processedPreviewImage() const { return processedPreview.get(); }
    QRect inputRectangle() const { return inputRect; }
    int decimationStep() const { return decimation; }
    int currentDisplayMode() const { return displayMode; }
    bool needsUpdate() const { return needsProcessing; }
    bool previewRunning() const { return busy; }
    ParamHistory* paramHistory() const { return history.get(); }
    // The history starts anew with the owner's current parameters as its first state, so that
    // undo can return to the values the image opened with.
    void restartHistory();

signals:
    void updateView(const QRect& rect);
    void historyStatusChange(int status);
    void procDone();

public slots:
    void setRoi(const QRect& rect);
    void modeChange(const QRect& rect, int mode);
    void compute(int) {}
    void historyRequest(int command);
    void requestUpdate(const QRect& rect);
    void doParamChanged(const piParam* params);
    void setInRectDec(const QRect& rect, int decimation);
    void doPreviewModeChanged(const QRect& rect, int channel, int level);
    void setNeedsUpd();

protected:
    QRect sourceRect() const;

    std::unique_ptr<QImage> sourceView;
    uint8_t* sourcePixels = nullptr;
    int sourceRowBytes = 0;
    int pixelType = 3;
    int width = 0;
    int height = 0;
    int workRowBytes = 0;
    QRect roi;
    int displayMode = 1;
    std::unique_ptr<QImage> viewImage;
    std::unique_ptr<QImage> processedPreview;
    bool needsProcessing = true;
    bool busy = false;
    QRect inputRect;
    int decimation = 1;
    ImageDataOwner* owner;
    std::unique_ptr<ParamHistory> history;
    QMutex mutex;
};

class MyImageData : public ZrImageData {
    Q_OBJECT
public:
    explicit MyImageData(ImageDataOwner* owner, QObject* parent = nullptr);

    // Noise reduction of w x h pixels of `in` into `out` (the same buffer or a copy with the same
    // stride) with the banding tables of the whole source; `rect` places the pixels in the source
    // and `decimation` is their sampling step. The engine's result: 1 done, 0 cancelled.
    int procImData(const piParam* params, const QRect* rect, int pixelType, int w, int h,
                   const uint8_t* in, int inRowBytes, uint8_t* out, int outRowBytes, int decimation,
                   bool withProgress, bool useDialog);

    void doProc(const piParam* params) override;
    bool needsPostProcess() const override;
    void doPostProcess(uint8_t* argb, int rowBytes, int width, int height) override;

    // Tests: the banding cache.
    int bandingEstimates() const { return estimatesRun; }
    const std::vector<int32_t>& rowBandTable() const { return rowTable; }
    const std::vector<int32_t>& columnBandTable() const { return columnTable; }
    // Tests: a preview is running or waits to run.
    bool refreshDue() const { return refreshPending || previewRunning(); }

private:
    // Makes sure the tables for these settings exist; false when the user cancelled.
    bool prepareBanding(const piParam& params, bool withProgress, bool useDialog);
    ProgressInfo progressRecord(bool withProgress, bool useDialog) const;
    void scheduleRefresh();

    int cachedDMD = 0;
    int cachedBandingWidth = -1;
    bool rowsValid = false;
    bool columnsValid = false;
    std::vector<int32_t> rowTable;    // 3 x height + 32 entries
    std::vector<int32_t> columnTable; // 3 x width + 32 entries
    int estimatesRun = 0;
    bool refreshPending = false;
};
