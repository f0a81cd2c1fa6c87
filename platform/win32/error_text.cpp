// The table of system texts, English, as the system's message file words them.
#include "platform/win32/error_text.h"

#include <algorithm>
#include <iterator>

namespace win32 {
namespace {

// Turns a Windows error code into its English system text by binary search in two constant tables.
// One table holds plain Win32 codes and the other a few COM HRESULTs, and both pair a number with
// a wide string through the same row type. SystemErrorText strips the wrapper from an HRESULT that
// carries a Win32 code, picks the table by the top bit of what is left, and hands that table's
// bounds to Find. Find relies on the rows being in ascending order and gives nullptr for a number
// that has no row. Nothing here is written after start-up, so lookups share no changing state and
// need no set order of calls.
struct CodeText {
    // The search key. Rows must stay in ascending unsigned order in both tables, the COM one
    // included, because Find halves the range by this number and a row out of place can be missed.
    // A row for 22, for example, belongs between 21 and 23, not at the end. Codes should also stay
    // unique: with two equal rows the search stops at the first and the second is never returned.
    // Gaps in the numbering are fine and come back as nullptr.
    DWORD code;
    // Points at a string literal, so it stays valid for the whole run and must be neither freed
    // nor written to. The closing CR LF is part of the literal, since the lookup adds nothing; a
    // new row has to bring its own. Inserts are stored as they stand: the text of 193 begins with
    // a literal %1, and 317 holds both %1 and %2. Filling them in, or dropping them, is left to
    // whoever uses the text.
    const wchar_t* text;
};

// Sorted by code.
const CodeText kTexts[] = {
    {0, L"The operation completed successfully.\r\n"},
    {1, L"Incorrect function.\r\n"},
    {2, L"The system cannot find the file specified.\r\n"},
    {3, L"The system cannot find the path specified.\r\n"},
    {4, L"The system cannot open the file.\r\n"},
    {5, L"Access is denied.\r\n"},
    {6, L"The handle is invalid.\r\n"},
    {7, L"The storage control blocks were destroyed.\r\n"},
    {8, L"Not enough memory resources are available to process this command.\r\n"},
    {9, L"The storage control block address is invalid.\r\n"},
    {10, L"The environment is incorrect.\r\n"},
    {11, L"An attempt was made to load a program with an incorrect format.\r\n"},
    {12, L"The access code is invalid.\r\n"},
    {13, L"The data is invalid.\r\n"},
    {14, L"Not enough memory resources are available to complete this operation.\r\n"},
    {15, L"The system cannot find the drive specified.\r\n"},
    {16, L"The directory cannot be removed.\r\n"},
    {17, L"The system cannot move the file to a different disk drive.\r\n"},
    {18, L"There are no more files.\r\n"},
    {19, L"The media is write protected.\r\n"},
    {20, L"The system cannot find the device specified.\r\n"},
    {21, L"The device is not ready.\r\n"},
    {23, L"Data error (cyclic redundancy check).\r\n"},
    {24, L"The program issued a command but the command length is incorrect.\r\n"},
    {25, L"The drive cannot locate a specific area or track on the disk.\r\n"},
    {26, L"The specified disk or diskette cannot be accessed.\r\n"},
    {27, L"The drive cannot find the sector requested.\r\n"},
    {29, L"The system cannot write to the specified device.\r\n"},
    {30, L"The system cannot read from the specified device.\r\n"},
    {31, L"A device attached to the system is not functioning.\r\n"},
    {32, L"The process cannot access the file because it is being used by another process.\r\n"},
    {33, L"The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {38, L"Reached the end of the file.\r\n"},
    {39, L"The disk is full.\r\n"},
    {50, L"The request is not supported.\r\n"},
    {53, L"The network path was not found.\r\n"},
    {64, L"The specified network name is no longer available.\r\n"},
    {80, L"The file exists.\r\n"},
    {82, L"The directory or file cannot be created.\r\n"},
    {87, L"The parameter is incorrect.\r\n"},
    {109, L"The pipe has been ended.\r\n"},
    {110, L"The system cannot open the device or file specified.\r\n"},
    {111, L"The file name is too long.\r\n"},
    {112, L"There is not enough space on the disk.\r\n"},
    {120, L"This function is not supported on this system.\r\n"},
    {121, L"The semaphore timeout period has expired.\r\n"},
    {122, L"The data area passed to a system call is too small.\r\n"},
    {123, L"The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {124, L"The system call level is not correct.\r\n"},
    {126, L"The specified module could not be found.\r\n"},
    {127, L"The specified procedure could not be found.\r\n"},
    {128, L"There are no child processes to wait for.\r\n"},
    {129, L"The %1 application cannot be run in Win32 mode.\r\n"},
    {131, L"An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {145, L"The directory is not empty.\r\n"},
    {160, L"One or more arguments are not correct.\r\n"},
    {161, L"The specified path is invalid.\r\n"},
    {170, L"The requested resource is in use.\r\n"},
    {183, L"Cannot create a file when that file already exists.\r\n"},
    {193, L"%1 is not a valid Win32 application.\r\n"},
    {203, L"The system could not find the environment option that was entered.\r\n"},
    {206, L"The filename or extension is too long.\r\n"},
    {230, L"The pipe state is invalid.\r\n"},
    {231, L"All pipe instances are busy.\r\n"},
    {232, L"The pipe is being closed.\r\n"},
    {233, L"No process is on the other end of the pipe.\r\n"},
    {234, L"More data is available.\r\n"},
    {258, L"The wait operation timed out.\r\n"},
    {259, L"No more data is available.\r\n"},
    {267, L"The directory name is invalid.\r\n"},
    {288, L"Attempt to release mutex not owned by caller.\r\n"},
    {299, L"Only part of a ReadProcessMemory or WriteProcessMemory request was completed.\r\n"},
    {317, L"The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {487, L"Attempt to access invalid address.\r\n"},
    {534, L"Arithmetic result exceeded 32 bits.\r\n"},
    {995, L"The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {996, L"Overlapped I/O event is not in a signaled state.\r\n"},
    {997, L"Overlapped I/O operation is in progress.\r\n"},
    {998, L"Invalid access to memory location.\r\n"},
    {1001, L"Recursion too deep; the stack overflowed.\r\n"},
    {1004, L"Invalid flags.\r\n"},
    {1008, L"An attempt was made to reference a token that does not exist.\r\n"},
    {1009, L"The configuration registry database is corrupt.\r\n"},
    {1010, L"The configuration registry key is invalid.\r\n"},
    {1011, L"The configuration registry key could not be opened.\r\n"},
    {1012, L"The configuration registry key could not be read.\r\n"},
    {1013, L"The configuration registry key could not be written.\r\n"},
    {1015, L"The registry is corrupted. The structure of one of the files containing registry data is corrupted, "
           L"or the system's memory image of the file is corrupted, or the file could not be recovered because the "
           L"alternate copy or log was absent or corrupted.\r\n"},
    {1016, L"An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
           L"write out, or flush, one of the files that contain the system's image of the registry.\r\n"},
    {1018, L"Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1052, L"The requested control is not valid for this service.\r\n"},
    {1053, L"The service did not respond to the start or control request in a timely fashion.\r\n"},
    {1056, L"An instance of the service is already running.\r\n"},
    {1060, L"The specified service does not exist as an installed service.\r\n"},
    {1061, L"The service cannot accept control messages at this time.\r\n"},
    {1062, L"The service has not been started.\r\n"},
    {1113, L"No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    {1114, L"A dynamic link library (DLL) initialization routine failed.\r\n"},
    {1115, L"A system shutdown is in progress.\r\n"},
    {1116, L"Unable to abort the system shutdown because no shutdown was in progress.\r\n"},
    {1117, L"The request could not be performed because of an I/O device error.\r\n"},
    {1155, L"No application is associated with the specified file for this operation.\r\n"},
    {1168, L"Element not found.\r\n"},
    {1222, L"The network is not present or not started.\r\n"},
    {1223, L"The operation was canceled by the user.\r\n"},
    {1235, L"The request was aborted.\r\n"},
    {1260, L"This program is blocked by group policy. For more information, contact your system administrator.\r\n"},
    {1300, L"Not all privileges or groups referenced are assigned to the caller.\r\n"},
    {1313, L"A specified privilege does not exist.\r\n"},
    {1314, L"A required privilege is not held by the client.\r\n"},
    {1332, L"No mapping between account names and security IDs was done.\r\n"},
    {1392, L"The file or directory is corrupted and unreadable.\r\n"},
    {1400, L"Invalid window handle.\r\n"},
    {1401, L"Invalid menu handle.\r\n"},
    {1407, L"Cannot find window class.\r\n"},
    {1413, L"Invalid index.\r\n"},
    {1450, L"Insufficient system resources exist to complete the requested service.\r\n"},
    {1460, L"This operation returned because the timeout period expired.\r\n"},
    {1601, L"The Windows Installer Service could not be accessed. This can occur if the Windows Installer is not "
           L"correctly installed. Contact your support personnel for assistance.\r\n"},
    {1602, L"User cancelled installation.\r\n"},
    {1603, L"Fatal error during installation.\r\n"},
    {1604, L"Installation suspended, incomplete.\r\n"},
    {1605, L"This action is only valid for products that are currently installed.\r\n"},
    {1606, L"Feature ID not registered.\r\n"},
    {1607, L"Component ID not registered.\r\n"},
    {1608, L"Unknown property.\r\n"},
    {1609, L"Handle is in an invalid state.\r\n"},
    {1610, L"The configuration data for this product is corrupt.  Contact your support personnel.\r\n"},
    {1611, L"Component qualifier not present.\r\n"},
    {1612, L"The installation source for this product is not available.  Verify that the source exists and that "
           L"you can access it.\r\n"},
    {1613, L"This installation package cannot be installed by the Windows Installer service.  You must install a "
           L"Windows service pack that contains a newer version of the Windows Installer service.\r\n"},
    {1614, L"Product is uninstalled.\r\n"},
    {1615, L"SQL query syntax invalid or unsupported.\r\n"},
    {1616, L"Record field does not exist.\r\n"},
    {1617, L"The device has been removed.\r\n"},
    {1618, L"Another installation is already in progress.  Complete that installation before proceeding with "
           L"this install.\r\n"},
    {1619, L"This installation package could not be opened.  Verify that the package exists and that you can "
           L"access it, or contact the application vendor to verify that this is a valid Windows Installer "
           L"package.\r\n"},
    {1620, L"This installation package could not be opened.  Contact the application vendor to verify that this "
           L"is a valid Windows Installer package.\r\n"},
    {1621, L"There was an error starting the Windows Installer service user interface.  Contact your support "
           L"personnel.\r\n"},
    {1622, L"Error opening installation log file.  Verify that the specified log file location exists and that "
           L"you can write to it.\r\n"},
    {1623, L"The language of this installation package is not supported by your system.\r\n"},
    {1624, L"Error applying transforms.  Verify that the specified transform paths are valid.\r\n"},
    {1625, L"This installation is forbidden by system policy.  Contact your system administrator.\r\n"},
    {1626, L"Function could not be executed.\r\n"},
    {1627, L"Function failed during execution.\r\n"},
    {1628, L"Invalid or unknown table specified.\r\n"},
    {1629, L"Data supplied is of wrong type.\r\n"},
    {1630, L"Data of this type is not supported.\r\n"},
    {1631, L"The Windows Installer service failed to start.  Contact your support personnel.\r\n"},
    {1632, L"The Temp folder is on a drive that is full or is inaccessible. Free up space on the drive or verify "
           L"that you have write permission on the Temp folder.\r\n"},
    {1633, L"This installation package is not supported by this processor type. Contact your product vendor.\r\n"},
    {1634, L"Component not used on this computer.\r\n"},
    {1635, L"This update package could not be opened.  Verify that the update package exists and that you can "
           L"access it, or contact the application vendor to verify that this is a valid Windows Installer update "
           L"package.\r\n"},
    {1636, L"This update package could not be opened.  Contact the application vendor to verify that this is a "
           L"valid Windows Installer update package.\r\n"},
    {1637, L"This update package cannot be processed by the Windows Installer service.  You must install a "
           L"Windows service pack that contains a newer version of the Windows Installer service.\r\n"},
    {1638, L"Another version of this product is already installed.  Installation of this version cannot "
           L"continue.  To configure or remove the existing version of this product, use Add/Remove Programs on "
           L"the Control Panel.\r\n"},
    {1639, L"Invalid command line argument.  Consult the Windows Installer SDK for detailed command line "
           L"help.\r\n"},
    {1640, L"Only administrators have permission to add, remove, or configure server software during a Terminal "
           L"services remote session. If you want to install or configure software on the server, contact your "
           L"network administrator.\r\n"},
    {1641, L"The requested operation completed successfully.  The system will be restarted so the changes can "
           L"take effect.\r\n"},
    {1642, L"The upgrade cannot be installed by the Windows Installer service because the program to be upgraded "
           L"may be missing, or the upgrade may update a different version of the program. Verify that the program "
           L"to be upgraded exists on your computer and that you have the correct upgrade.\r\n"},
    {1643, L"The update package is not permitted by software restriction policy.\r\n"},
    {1644, L"One or more customizations are not permitted by software restriction policy.\r\n"},
    {1645, L"The Windows Installer does not permit installation from a Remote Desktop Connection.\r\n"},
    {1646, L"Uninstallation of the update package is not supported.\r\n"},
    {1647, L"The update is not applied to this product.\r\n"},
    {1648, L"No valid sequence could be found for the set of updates.\r\n"},
    {1649, L"Update removal was disallowed by policy.\r\n"},
    {1650, L"The XML update data is invalid.\r\n"},
    {1722, L"The RPC server is unavailable.\r\n"},
    {1804, L"The specified datatype is invalid.\r\n"},
    {1812, L"The specified image file did not contain a resource section.\r\n"},
    {1813, L"The specified resource type cannot be found in the image file.\r\n"},
    {1814, L"The specified resource name cannot be found in the image file.\r\n"},
    {1815, L"The specified resource language ID cannot be found in the image file.\r\n"},
    {1921, L"The name of the file cannot be resolved by the system.\r\n"},
    {3010, L"The requested operation is successful. Changes will not be effective until the system is "
           L"rebooted.\r\n"},
    {3011, L"The requested operation is successful. Changes will not be effective until the service is "
           L"restarted.\r\n"},
    {15106, L"User stopped resource enumeration.\r\n"},
};

// HRESULTs of COM that are not wrapped Win32 codes.
const CodeText kComTexts[] = {
    {0x80004001u, L"Not implemented\r\n"},
    {0x80004002u, L"No such interface supported\r\n"},
    {0x80004003u, L"Invalid pointer\r\n"},
    {0x80004005u, L"Unspecified error\r\n"},
    {0x8000FFFFu, L"Catastrophic failure\r\n"},
};

// Looks up one code in the half-open range from begin up to but not including end. The caller
// chooses the table, so the same search serves both, whatever their lengths. The range has to be
// sorted by code beforehand, as the search does not check it. An empty range is allowed and gives
// nullptr. The result is the table's own pointer, not a copy, and a missing code is reported by
// nullptr alone, with no substitute text.
const wchar_t* Find(const CodeText* begin, const CodeText* end, DWORD code) {
    // Finds the first row whose code is not less than the wanted one, which need not be an equal
    // one. For 5 it stops on row 5, for 22 on row 23, and for 20000, beyond the last row 15106, it
    // returns end. The comparison takes the row first and the bare number second, the order in
    // which lower_bound passes them; this lets it search by number without building a dummy row.
    // The test must stay a strict less-than: with less-or-equal, a search for 5 would step past
    // row 5 and stop on row 6.
    const CodeText* it = std::lower_bound(begin, end, code, [](const CodeText& e, DWORD c) { return e.code < c; });
    // Both tests are needed, and in this order. When the code is larger than the last row, it
    // equals end and must not be dereferenced, so that check comes first and short-circuits the
    // other. The equality check then rejects a neighbour: 22 lands on row 23, and without the
    // check it would be given the text about a cyclic redundancy check instead of nullptr.
    return it != end && it->code == code ? it->text : nullptr;
}

}  // namespace

// Works in two steps: reduce the code to the number it is filed under, then search the one table
// that can hold it. Callers must be ready for nullptr, as many valid codes have no row. A number
// without the wrapper is read as a Win32 code, so the success HRESULT S_FALSE, which is 1, gives
// "Incorrect function." The thread's last error is neither read nor changed here, so a caller can
// pass in a saved code and still find its own last error intact.
const wchar_t* SystemErrorText(DWORD code) {
    // The whole upper half must match, so severity and facility are tested together. 0x80070005
    // passes, is cut to 5 and yields "Access is denied."; 0x80070000 becomes 0 and yields the
    // success text. 0x80004005 does not match and keeps all its bits. This step must come before
    // the top-bit test below: an uncut 0x80070005 would be sent to the COM table, which has no
    // such row, and come back as nullptr. The change is made to the by-value parameter, so the
    // caller's code stays as it was.
    if ((code & 0xFFFF0000u) == 0x80070000u)
        code &= 0xFFFFu;
    // After the step above, a set top bit means a failure HRESULT that wraps no Win32 code.
    // 0x80004005 finds "Unspecified error"; 0x80004004 stops on that same row, differs from it and
    // gives nullptr. The Win32 table is not tried as a fallback, because its codes all lie below
    // this bit. A new COM text therefore has to go into the COM table to be found at all.
    if (code & 0x80000000u)
        return Find(std::begin(kComTexts), std::end(kComTexts), code);
    // Reached by plain Win32 codes and by those just unwrapped, so 2 and 0x80070002 return the
    // very same pointer. Other values with a clear top bit also end here: 0x00070005 is not
    // unwrapped, lies past the last row and gives nullptr.
    return Find(std::begin(kTexts), std::end(kTexts), code);
}

}  // namespace win32
