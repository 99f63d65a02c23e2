/* A stand-in for an older gtk-layer-shell: only the functions the mini timer cannot do without,
   none of those it uses when present. Never called; the table tests only look them up. */
void gtk_layer_init_for_window(void* window) { (void)window; }
void gtk_layer_set_layer(void* window, int layer) { (void)window, (void)layer; }
void gtk_layer_set_namespace(void* window, const char* name) { (void)window, (void)name; }
void gtk_layer_set_anchor(void* window, int edge, int anchored) { (void)window, (void)edge, (void)anchored; }
void gtk_layer_set_margin(void* window, int edge, int margin) { (void)window, (void)edge, (void)margin; }
void gtk_layer_set_exclusive_zone(void* window, int zone) { (void)window, (void)zone; }
