// The report of an error that ends the run: always logged (the log opened for it when the run had not yet);
// shown in a message box unless the run is quiet, else written to standard error,
// until the wizard's fatal-error dialog takes over.
#pragma once

#include <string>

// Logs "ERROR! " and the title at level 2, and the details (and the trace) at level 0x1002 with logDetails.
// With showDetails the box shows the details below the title.
void ReportFatalError(const wchar_t* title, const wchar_t* details, bool showDetails, bool logDetails,
                      const wchar_t* trace = nullptr);

// What a quiet run tells its user instead of a box: the text on standard error, line ends as on Linux.
void WriteReportToStandardError(const std::wstring& text);
