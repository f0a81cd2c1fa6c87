// Settings records of the device modules, bound to dorvex.ini and to their panels by the
// configuration table. They live here until each module takes its own record over.
#pragma once

// Directory browser: the keywords of its reply table.
extern char dirstart_str[256], dir_str[256], file_str[256], typefile_str[256], type_str[256],
    typefileend_str[256];


// Recent firmware files, LAST_0 the newest.
extern char last_files[8][260];

// Modem connection.
extern char anrufnummer[32];
extern int freizeichen;
extern char pin[32];
extern int pinea;
