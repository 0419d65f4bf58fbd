// The window system's libraries keep a few allocations until the process
// ends (fontconfig's caches, loaded once per process), and so does the
// camera search of OpenCV's gphoto2 backend (its USB device list); the leak
// checker of the sanitizer build is told not to count them.
extern "C" const char *__lsan_default_suppressions(void);

extern "C" const char *__lsan_default_suppressions(void) {
    return "leak:libfontconfig.so\n"
           "leak:libQt5Core.so\n"
           "leak:libQt5Gui.so\n"
           "leak:libQt5Widgets.so\n"
           "leak:libgphoto2_port.so\n";
}
