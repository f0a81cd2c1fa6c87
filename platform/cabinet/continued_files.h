// Cabinets of a set whose files run from or into a neighbouring cabinet: libgcab refuses their directory, so the
// folders are read from a copy whose file table lists only the files held whole in this cabinet.
#pragma once

#include "platform/cabinet/cabinet_header.h"

#include <cstdint>
#include <vector>

namespace cabinet {

bool HasContinuedFiles(const CabinetDirectory& directory);
// Rewrites the file table of the cabinet's bytes in place to the entries whose data lies in its own folders; the
// data blocks keep their offsets. False when the table cannot be walked.
bool DropContinuedFiles(std::vector<uint8_t>& cabinet);

}  // namespace cabinet
