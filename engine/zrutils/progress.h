// One progress step of a long engine call.
#pragma once

#include "zrrecords.h"

// position = min(total, position + step), then the callback when both callback and context are
// set; returns its result (0 = cancel), or 1 when nothing was called or info is null.
inline int advanceProgress(ProgressInfo* info, int step) {
    if (!info) return 1;
    const int64_t p = static_cast<int64_t>(info->position) + step;
    info->position = static_cast<int32_t>(p < info->total ? p : info->total);
    if (info->callback && info->context)
        return info->callback(info->position, info->total, info->context);
    return 1;
}
