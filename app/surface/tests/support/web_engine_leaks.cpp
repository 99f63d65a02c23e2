// Linked into the test programs that show web views or draw text with GTK: the web engine's
// libraries and GTK keep their caches (fontconfig's, JavaScriptCore's) until the process ends;
// they are theirs, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libjavascriptcoregtk\n";
}
