// Leak reports the sanitizer build does not fail on: allocations that Qt,
// fontconfig and glib keep for the life of the process (font caches, plugin
// and type registries). Leaks of our own code stay reported.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6\n"
         "leak:libfontconfig\n"
         "leak:libglib\n";
}
