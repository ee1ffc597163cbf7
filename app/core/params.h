// The editing-parameter record that the window, snapshots, undo history, presets, the batch and
// the host exchange pass around whole, and the undo/redo store of one image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Copied by value as its bytes; the host exchange maps it into shared memory as it stands, so
// its layout is fixed (the asserts below).
struct piParam {
    int32_t RMD = 0;   // 1: MST, NRB, NGD, ASN, AHN relative to the noise estimate; 0: absolute
    double MST = 0;    // overall strength, 0..1
    double NRB = 0;    // red colour noise, -1..1, relative to MST
    double NGD = 0;    // blue colour noise, -1..1, relative to MST
    double ASN = 0;    // shadows, -1..1
    double AHN = 0;    // highlights, -1..1
    double ACC = 0;    // clean colour, 0..1
    double NCB = 1.0;  // black-level correction, 0..4
    double MAG = 0;    // recover detail, 0..1
    double MDB = 0;    // reduce blur, 0..1
    double AAG = 0;    // add grain, 0..1
    int32_t DMD = 0;   // debanding: bit 0 rows, bit 1 columns
    double DSS = 20.0; // banding width in pixels, 5..35

    // The default record, with its padding bytes zero so that byte copies are deterministic.
    static piParam defaults();
};

static_assert(sizeof(piParam) == 104, "piParam layout");
static_assert(offsetof(piParam, MST) == 8 && offsetof(piParam, AAG) == 80, "piParam layout");
static_assert(offsetof(piParam, DMD) == 88 && offsetof(piParam, DSS) == 96, "piParam layout");

// Field by field (never the bytes: padding and -0.0).
bool operator==(const piParam& a, const piParam& b);
inline bool operator!=(const piParam& a, const piParam& b) {
    return !(a == b);
}

// A record from outside the editor (the host, a preset file) made safe to edit and process: a
// non-finite field takes its default, and every field (RMD and DMD among them) is clamped to the
// range the editor offers, except the five noise fields of a relative record (RMD 1): those are
// ratios to the noise estimate and are only kept small enough to stay finite in the
// single-precision conversion to absolute values.
piParam sanitized(const piParam& record);

// A record from a preset file: values outside the editor's ranges are kept (the sliders show
// them clamped); a value that is not a finite number takes the field's default, and magnitudes
// are held within a million (finite through the engine's single precision and the file's
// integer thousandths). The flags are kept as they are.
piParam withFiniteValues(const piParam& record);

// What a history moves: the preview it reprocesses and the window it hands the record to.
class HistoryOwner {
public:
    virtual ~HistoryOwner() = default;
    virtual void reprocess(const piParam& record) = 0;
    virtual void applyParamsToWindow(const piParam& record) = 0;
};

class ParamHistory {
public:
    explicit ParamHistory(HistoryOwner* owner) : owner(owner) {}

    void push(const piParam& record);
    bool undo();
    bool redo();
    // bit 0: undo possible (more than one state stored); bit 1: redo possible
    int status() const;

    const std::vector<piParam>& undoRecords() const { return undoStack; }
    const std::vector<piParam>& redoRecords() const { return redoStack; }

private:
    void show(const piParam& record);

    std::vector<piParam> undoStack; // shown states, oldest first; the last is current
    std::vector<piParam> redoStack; // undone states, the most recently undone last
    int32_t limit = 1000;
    HistoryOwner* owner;
};
