// In the sanitizer build: the fast unwinder stops at libraries built without
// frame pointers (libdbus under Qt's X11 platform), and a leak stack cut
// short there no longer shows the Qt frames the leak suppressions name.
// Options given in ASAN_OPTIONS still win.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
