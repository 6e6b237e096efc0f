/* The sample package's test library: the functions its install script names.
   Without argument a function takes none; with one it takes the text. Nonzero
   means true. */
#include <stdlib.h>
#include <string.h>

/* True: the sample machine has a network adapter. */
int HASNET(void) { return 1; }

/* True when the environment variable named by the argument is set. */
int ENVSET(const char* name) { return name && getenv(name) != NULL; }

/* True when the argument is "2" (the product version being installed). */
int ISVERSION(const char* version) { return version && strcmp(version, "2") == 0; }
