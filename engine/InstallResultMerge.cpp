// Ranking and merging of install exit codes.
#include "engine/InstallResultMerge.h"

int InstallResultSeverity(int code)
{
    switch (code) {
    case 0:
        return 0;
    case 3010:
        return 1;
    case 1641:
        return 2;
    case 1602:
        return 3;
    default:
        return 4;
    }
}

void MergeInstallResult(int& merged, int code)
{
    // After 0, 3010, 1603 and 1620 in turn the merged code is 1603: it outranks 3010, and 1620
    // merely equals it.
    if (InstallResultSeverity(code) > InstallResultSeverity(merged))
        merged = code;
}
