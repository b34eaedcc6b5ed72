/* Placeholder; the conversions arrive with the OBD protocol work. */
int numbridge_placeholder(void);
int numbridge_placeholder(void) { return 0; }
