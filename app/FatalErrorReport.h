// The report of an error that ends the run: always logged (the log opened for it when the run had not yet);
// shown by the user interface's presenter when one is installed (any mode but silent), else in a message box
// unless the run is quiet, else written to standard error.
#pragma once

#include <string>

// Logs "ERROR! " and the title at level 2, and the details (and the trace) at level 0x1002 with logDetails.
// With showDetails the box shows the details below the title.
void ReportFatalError(const wchar_t* title, const wchar_t* details, bool showDetails, bool logDetails,
                      const wchar_t* trace = nullptr);

// What a quiet run tells its user instead of a box: the text on standard error, line ends as on Linux.
void WriteReportToStandardError(const std::wstring& text);

// Shows a report (caption, message, the report text, whether a Details button is offered); false when it could
// not, and the message box takes over. The wizard installs one when it has a window thread.
using FatalErrorPresenter = bool (*)(const std::wstring& caption, const std::wstring& message,
                                     const std::wstring& details, bool offerDetails);
FatalErrorPresenter SetFatalErrorPresenter(FatalErrorPresenter presenter);
