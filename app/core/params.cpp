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

double inRange(double v, double fallback, double lo, double hi) {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

} // namespace

piParam sanitized(const piParam& r) {
    const piParam d = piParam::defaults();
    piParam p = d; // every field is set below; the padding stays zero
    p.RMD = std::clamp(r.RMD, 0, 1);
    p.DMD = std::clamp(r.DMD, 0, 3);
    // Ratios may exceed the editor's ranges, not the float conversion's.
    const double ratio = 1e6;
    const bool relative = p.RMD == 1;
    p.MST = inRange(r.MST, d.MST, relative ? -ratio : 0, relative ? ratio : 1);
    for (auto [in, out] :
         {std::pair{r.NRB, &p.NRB}, {r.NGD, &p.NGD}, {r.ASN, &p.ASN}, {r.AHN, &p.AHN}})
        *out = inRange(in, 0, relative ? -ratio : -1, relative ? ratio : 1);
    p.ACC = inRange(r.ACC, d.ACC, 0, 1);
    p.NCB = inRange(r.NCB, d.NCB, 0, 4);
    p.MAG = inRange(r.MAG, d.MAG, 0, 1);
    p.MDB = inRange(r.MDB, d.MDB, 0, 1);
    p.AAG = inRange(r.AAG, d.AAG, 0, 1);
    p.DSS = inRange(r.DSS, d.DSS, 5, 35);
    return p;
}

piParam withFiniteValues(const piParam& r) {
    const piParam d = piParam::defaults();
    piParam p = r;
    // Beyond a million the value means nothing more, and the file's thousandths must stay
    // 32-bit integers.
    const auto finite = [](double v, double fallback) {
        return std::isfinite(v) ? std::clamp(v, -1e6, 1e6) : fallback;
    };
    for (double piParam::*f :
         {&piParam::MST, &piParam::NRB, &piParam::NGD, &piParam::ASN, &piParam::AHN, &piParam::ACC,
          &piParam::NCB, &piParam::MAG, &piParam::MDB, &piParam::AAG, &piParam::DSS})
        p.*f = finite(r.*f, d.*f);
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
