#include "params.h"

#include <algorithm>
#include <cmath>
#include <cstring>

piParam piParam::defaults() {
    piParam p;
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    p.NCB = 1.0;
    p.DSS = 20.0;
    return p;
}

bool operator==(const piParam& a, const piParam& b) {
    return a.RMD == b.RMD && a.MST == b.MST && a.NRB == b.NRB && a.NGD == b.NGD && a.ASN == b.ASN &&
           a.AHN == b.AHN && a.ACC == b.ACC && a.NCB == b.NCB && a.MAG == b.MAG && a.MDB == b.MDB &&
           a.AAG == b.AAG && a.DMD == b.DMD && a.DSS == b.DSS;
}

namespace {

double inRange(double v, double fallback, double lo, double hi, bool clamp) {
    if (!std::isfinite(v)) return fallback;
    return clamp ? std::clamp(v, lo, hi) : v;
}

} // namespace

piParam sanitized(const piParam& r) {
    const piParam d = piParam::defaults();
    piParam p = d; // every field is set below; the padding stays zero
    p.RMD = std::clamp(r.RMD, 0, 1);
    p.DMD = std::clamp(r.DMD, 0, 3);
    const bool absolute = p.RMD == 0;
    p.MST = inRange(r.MST, d.MST, 0, 1, absolute);
    p.NRB = inRange(r.NRB, d.NRB, -1, 1, absolute);
    p.NGD = inRange(r.NGD, d.NGD, -1, 1, absolute);
    p.ASN = inRange(r.ASN, d.ASN, -1, 1, absolute);
    p.AHN = inRange(r.AHN, d.AHN, -1, 1, absolute);
    p.ACC = inRange(r.ACC, d.ACC, 0, 1, true);
    p.NCB = inRange(r.NCB, d.NCB, 0, 4, true);
    p.MAG = inRange(r.MAG, d.MAG, 0, 1, true);
    p.MDB = inRange(r.MDB, d.MDB, 0, 1, true);
    p.AAG = inRange(r.AAG, d.AAG, 0, 1, true);
    p.DSS = inRange(r.DSS, d.DSS, 5, 35, true);
    return p;
}

void ParamHistory::push(const piParam& record) {
    redoStack.clear();
    // At capacity the oldest state goes, so the current state is always the last one stored
    // and undo steps back exactly one change.
    if (undoStack.size() >= size_t(limit)) undoStack.erase(undoStack.begin());
    undoStack.push_back(record);
}

void ParamHistory::show(const piParam& record) {
    // Preview first, window second: while the preview is made the window still shows the
    // parameters from before the step.
    if (!owner) return;
    owner->reprocess(record);
    owner->applyParamsToWindow(record);
}

bool ParamHistory::undo() {
    if (undoStack.size() < 2) return false;
    redoStack.push_back(undoStack.back());
    undoStack.pop_back();
    const piParam current = undoStack.back();
    show(current);
    return true;
}

bool ParamHistory::redo() {
    if (redoStack.empty()) return false;
    undoStack.push_back(redoStack.back());
    redoStack.pop_back();
    const piParam current = undoStack.back();
    show(current);
    return true;
}

int ParamHistory::status() const {
    return (undoStack.size() > 1 ? 1 : 0) | (!redoStack.empty() ? 2 : 0);
}
