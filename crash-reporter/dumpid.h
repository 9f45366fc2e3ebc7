#pragma once

#include <QString>

// The dump id names a file and appears in a form header, so only plain ids are
// taken: 1 to 128 characters, each an ASCII letter, a digit, '-' or '_', and
// not beginning with '-' (that is an option, never an id).
inline constexpr int kMaxDumpIdLength = 128;

bool isAcceptedDumpId(const QString& dumpId);
