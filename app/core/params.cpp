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

piParam sanitizedFromHost(const piParam& in) {
    const piParam d = piParam::defaults();
    piParam out = d;
    auto fit = [](double value, double fallback, double low, double high) {
        return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
    };
    // Any nonzero RMD reads as relative where the record is converted, so it becomes 1.
    out.RMD = in.RMD != 0 ? 1 : 0;
    const double ratioLimit = 1e6;
    const bool relative = out.RMD == 1;
    const double strengthLow = relative ? -ratioLimit : 0.0;
    const double strengthHigh = relative ? ratioLimit : 1.0;
    const double adjustLow = relative ? -ratioLimit : -1.0;
    const double adjustHigh = relative ? ratioLimit : 1.0;
    out.MST = fit(in.MST, d.MST, strengthLow, strengthHigh);
    out.NRB = fit(in.NRB, d.NRB, adjustLow, adjustHigh);
    out.NGD = fit(in.NGD, d.NGD, adjustLow, adjustHigh);
    out.ASN = fit(in.ASN, d.ASN, adjustLow, adjustHigh);
    out.AHN = fit(in.AHN, d.AHN, adjustLow, adjustHigh);
    out.ACC = fit(in.ACC, d.ACC, 0.0, 1.0);
    out.NCB = fit(in.NCB, d.NCB, 0.0, 4.0);
    out.MAG = fit(in.MAG, d.MAG, 0.0, 1.0);
    out.MDB = fit(in.MDB, d.MDB, 0.0, 1.0);
    out.AAG = fit(in.AAG, d.AAG, 0.0, 1.0);
    out.DMD = in.DMD & 3;
    out.DSS = fit(in.DSS, d.DSS, 5.0, 35.0);
    return out;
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
    owner->doProc(record);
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
