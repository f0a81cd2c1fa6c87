// The one exit code of an install run, merged from the codes of its parts, patches and linked distributions:
// the more severe code wins, in the order 0 < 3010 < 1641 < 1602 < any other code.
#pragma once

// 0 success, 1 restart needed, 2 restart started, 3 cancelled, 4 any other failure.
int InstallResultSeverity(int code);
// The merged code takes the new one only when it ranks strictly higher: of two failures the first stays.
void MergeInstallResult(int& merged, int code);
