/* A minimal host written in C: includes the public header, links the shared
 * library and calls the exports a host calls before its service starts. */
#include <stdio.h>
#include <string.h>

#include "sigspam.h"

static int failures = 0;

/* CHECK records a failure and carries on instead of aborting, so one run reports every failed
   check and the exit status reflects whether any failed. */
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

int main(void) {
  char version[16];
  char error[1024];
  /* Both slots start at -1, so the later check shows that GetProcessingTime wrote the zeros. */
  int times[2] = {-1, -1};
  int id = -1;
  int length = -1;
  const char* text;

  CHECK(GetVersionMajor() == 1);
  CHECK(GetVersionMinor() == 51);
  /* The 16-byte buffer has room for "1.51" and its terminator. */
  CHECK(FillString("version", version, sizeof version) == 1);
  CHECK(strcmp(version, "1.51") == 0);
  CHECK(SetTimers(60, 60, 60, 60, 60) == 1);
  CHECK(SetOutputDirectory("") == 1);
  SetDebugLevel(0);
  SetKey("5038271946");
  /* No message has been classified yet, so both times read back as zero and the call returns 0. */
  CHECK(GetProcessingTime(times) == 0);
  CHECK(times[0] == 0 && times[1] == 0);
  CHECK(IsSpam("hello", "", "", "", "", NULL, &id) == SIGSPAM_CLEAN);
  CHECK(id == 0);
  text = NormalizeEmail("", "", "", "", "", &length);
  CHECK(text != NULL);
  CHECK(GetDefinitionCount() == 0);
  CHECK(GetIPCount() == 0);
  ClearLastErrorDescription();
  GetLastErrorDescription(error);
  CHECK(error[0] == '\0');
  CHECK(Terminate() == 1);
  /* Terminate released the shared web client, so a proxy can no longer be set and the call returns
     0. */
  CHECK(SetWebProxy("proxy", 8080) == 0); /* no web client after Terminate */
  if (failures == 0) printf("C host: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
