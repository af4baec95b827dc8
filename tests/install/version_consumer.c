/* A program of another project that decides by the installed version when it is compiled, as
 * #if allows only for plain numbers, and checks the macros against the library it runs with. */
#include <motravex/motravex.h>
#include <stdio.h>
#include <string.h>

#if !defined(MOTRAVEX_VERSION_MAJOR) || !defined(MOTRAVEX_VERSION_MINOR) || \
    !defined(MOTRAVEX_VERSION_PATCH)
#error "a version macro is missing"
#endif
#if MOTRAVEX_VERSION_MAJOR < 1 || MOTRAVEX_VERSION_MINOR < 0 || MOTRAVEX_VERSION_PATCH < 0
#error "a version macro is no number"
#endif

int main(void) {
  char made[64];
  snprintf(made, sizeof made, "%d.%d.%d", MOTRAVEX_VERSION_MAJOR, MOTRAVEX_VERSION_MINOR,
           MOTRAVEX_VERSION_PATCH);
  if (strcmp(made, motravex_version()) != 0 ||
      strcmp(MOTRAVEX_VERSION_STRING, motravex_version()) != 0) {
    fprintf(stderr, "macros give %s and \"%s\", motravex_version() \"%s\"\n", made,
            MOTRAVEX_VERSION_STRING, motravex_version());
    return 1;
  }
  printf("%s\n", made);
  return 0;
}
