#pragma once

#include <QtGlobal>

// Resident memory of this process, from /proc/self/status, in KiB (0 when
// unknown). resetPeakResidentMemory() starts the peak afresh at the current
// resident size.
void resetPeakResidentMemory();
qint64 residentMemoryKiB();
qint64 peakResidentMemoryKiB();
