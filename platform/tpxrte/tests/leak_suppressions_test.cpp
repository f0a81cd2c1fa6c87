// Fontconfig, under Qt's font database, keeps a cache it never frees; the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
