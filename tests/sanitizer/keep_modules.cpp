// Linked into every test program of the sanitizer build only.
//
// LeakSanitizer checks at exit, when libraries loaded at run time may already
// be gone again: Mesa's software GL driver, which GTK and WebKit load and
// unload with their GL contexts, keeps a block that only its own data points
// to. Once the driver is unloaded that block looks leaked, and a report from
// an unloaded library cannot be suppressed by name. Defined in the program,
// this dlclose() takes the place of the C library's for every library, so
// nothing is unloaded before the check.
extern "C" int dlclose(void*) {
  return 0;
}
