/* A Windows host written in C that loads sigspam.dll at run time, the way
 * most hosts do: LoadLibraryA by path, then GetProcAddress for every export.
 * It checks that each export is found by name and by ordinal and that both
 * give the same function, that ordinal 14 is empty, and calls every export
 * through a pointer of its own __stdcall type. No service is started: the
 * definition URL is left empty, so UpdateDefinitions refuses at once.
 *
 * Usage: dll_host [path of sigspam.dll]; the default is the sigspam.dll in
 * the directory of this program. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

/* Count of failed checks and lookups; any failure skips the calls and makes main return 1. */
static int failures = 0;

/* Prints the file, line and text of a failed condition and counts it; the do/while(0) lets it
   stand as one statement after an if. */
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

/* The exports' types, as a host that has no header writes them. */
typedef int(__stdcall* UpdateDefinitionsFn)(int);
typedef int(__stdcall* PathFn)(const char*);
typedef void(__stdcall* GetStatFn)(int*, int*, int*);
typedef int(__stdcall* GetProcessingTimeFn)(int*);
typedef void(__stdcall* GetLastErrorDescriptionFn)(char*);
typedef void(__stdcall* VoidFn)(void);
typedef void(__stdcall* GetMaxMinDefFn)(int*, int*);
typedef int(__stdcall* SetURLsFn)(const char*, const char*, const char*, const char*, const char*,
                                  const char*, const char*);
typedef int(__stdcall* SetTimersFn)(int, int, int, int, int);
typedef void(__stdcall* SetDebugLevelFn)(int);
/* SetWebProxy takes a non-const char*, so the host passes it writable arrays. */
typedef int(__stdcall* SetWebProxyFn)(char*, int);
typedef int(__stdcall* IsSpamFn)(const char*, const char*, const char*, const char*, const char*,
                                 const char*, int*);
/* IsSpamByMimeIP has the same one-string signature and is called through this type too. */
typedef int(__stdcall* IsSpamByIPFn)(const char*);
typedef int(__stdcall* IsSpamByMimeFn)(const char*, int*);
typedef int(__stdcall* IntFn)(void);
typedef const char*(__stdcall* NormalizeEmailFn)(const char*, const char*, const char*, const char*,
                                                 const char*, int*);
typedef int(__stdcall* FillStringFn)(const char*, char*, int);
typedef void(__stdcall* SetKeyFn)(const char*);

/* One export: its name, the ordinal it must have, and the address main finds for it. */
struct Export {
  const char* name;
  int ordinal;
  FARPROC function;
};

/* Twenty-five exports, ordinals 1 to 13 and 15 to 26; main checks that 14 and 27 lead nowhere. */
static struct Export exports[] = {
    {"UpdateDefinitions", 1, NULL},
    {"WriteDefStat", 2, NULL},
    {"WriteDefsToFile", 3, NULL},
    {"GetStat", 4, NULL},
    {"GetProcessingTime", 5, NULL},
    {"GetLastErrorDescription", 6, NULL},
    {"ClearLastErrorDescription", 7, NULL},
    {"GetMaxMinDef", 8, NULL},
    {"SetURLs", 9, NULL},
    {"SetTimers", 10, NULL},
    {"SetDebugLevel", 11, NULL},
    {"SetWebProxy", 12, NULL},
    {"SetOutputDirectory", 13, NULL},
    {"IsSpam", 15, NULL},
    {"IsSpamByIP", 16, NULL},
    {"IsSpamByMime", 17, NULL},
    {"IsSpamByMimeIP", 18, NULL},
    {"Terminate", 19, NULL},
    {"NormalizeEmail", 20, NULL},
    {"FillString", 21, NULL},
    {"SetKey", 22, NULL},
    {"GetVersionMajor", 23, NULL},
    {"GetVersionMinor", 24, NULL},
    {"GetDefinitionCount", 25, NULL},
    {"GetIPCount", 26, NULL},
};
#define EXPORT_COUNT (sizeof exports / sizeof exports[0])

/* A function pointer of no particular type, which converts to every other
 * function pointer type. */
typedef void (*AnyFunction)(void);

/* Linear search of the table, returning the address main stored or NULL for a name not listed;
   CallEveryExport runs only when every lookup succeeded, so there the result is never NULL. */
static AnyFunction Find(const char* name) {
  size_t i;
  for (i = 0; i < EXPORT_COUNT; ++i) {
    if (strcmp(exports[i].name, name) == 0) return (AnyFunction)exports[i].function;
  }
  return NULL;
}

/* The default path: sigspam.dll beside this program. */
static void DefaultLibraryPath(char* path, size_t size) {
  char* slash;
  /* GetModuleFileNameA returns the length written; a value equal to size means the name was cut
     short, so the bare name is used and LoadLibraryA searches for it. */
  DWORD n = GetModuleFileNameA(NULL, path, (DWORD)size);
  if (n == 0 || n >= size) {
    strcpy(path, "sigspam.dll");
    return;
  }
  slash = strrchr(path, '\\');
  /* Checks room for the name after the last backslash: for "C:\t\dll_host.exe" the prefix is 5
     characters, and 5 plus the 12 bytes of "sigspam.dll" with its terminator must not exceed size. */
  if (slash == NULL || (size_t)(slash + 1 - path) + sizeof "sigspam.dll" > size) {
    strcpy(path, "sigspam.dll");
    return;
  }
  strcpy(slash + 1, "sigspam.dll");
}

static int FileExists(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

/* A short plain-text message whose Received header carries an address, for the MIME calls. */
static const char kMime[] =
    "Received: from relay.example (relay.example [192.0.2.7])\r\n"
    "From: sender@example.com\r\n"
    "To: someone@example.org\r\n"
    "Subject: hello\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "Just a note to say hello.\r\n";

static void CallEveryExport(void) {
  char version[16];
  char error[1024];
  char directory[MAX_PATH];
  char statistics[MAX_PATH];
  char dump[MAX_PATH];
  char proxy[] = "";
  char unusedProxy[] = "proxy.example";
  /* Each out value starts at something the call should not leave, so the checks show it was
     written: newest starts at -2 because -1 is expected. */
  int times[2] = {-1, -1};
  int definitions = -1, omissions = -1, blockedIps = -1;
  int newest = -2, oldest = -2;
  int id = -1;
  int length = -1;
  const char* text;
  DWORD tempLength;

  /* A fresh output directory under the temporary directory, with the
   * trailing separator the engine expects. */
  tempLength = GetTempPathA(sizeof directory, directory);
  /* Leaves 40 characters for "sigspam-host-", up to ten digits of the process id, the backslash
     and the terminator, 25 at most. */
  CHECK(tempLength > 0 && tempLength < sizeof directory - 40);
  sprintf(directory + strlen(directory), "sigspam-host-%lu\\",
          (unsigned long)GetCurrentProcessId());
  /* An existing directory is accepted, as when a process id is reused. */
  CHECK(CreateDirectoryA(directory, NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
  sprintf(statistics, "%sstatistics.txt", directory);
  sprintf(dump, "%sdefinitions.txt", directory);

  CHECK(((IntFn)Find("GetVersionMajor"))() == 1);
  CHECK(((IntFn)Find("GetVersionMinor"))() == 51);
  /* Size 5 holds "1.51" and its terminator; size 4 does not and returns 0. Names are matched with
     their case, so "Version" is refused. */
  CHECK(((FillStringFn)Find("FillString"))("version", version, 5) == 1);
  CHECK(strcmp(version, "1.51") == 0);
  CHECK(((FillStringFn)Find("FillString"))("version", version, 4) == 0);
  CHECK(((FillStringFn)Find("FillString"))("Version", version, sizeof version) == 0);

  /* A zero third value is refused; with 80 the same call is accepted. */
  CHECK(((SetTimersFn)Find("SetTimers"))(60, 70, 0, 90, 100) == 0);
  CHECK(((SetTimersFn)Find("SetTimers"))(60, 70, 80, 90, 100) == 1);
  CHECK(((PathFn)Find("SetOutputDirectory"))(directory) == 1);
  ((SetDebugLevelFn)Find("SetDebugLevel"))(0);
  ((SetKeyFn)Find("SetKey"))("5038271946");
  /* An empty host with port 0 is accepted. */
  CHECK(((SetWebProxyFn)Find("SetWebProxy"))(proxy, 0) == 1);
  /* An empty definition URL: the service refuses to start, at once. */
  CHECK(((SetURLsFn)Find("SetURLs"))("", "http://127.0.0.1:9/o", "http://127.0.0.1:9/rd",
                                     "http://127.0.0.1:9/i", "http://127.0.0.1:9/ri",
                                     "http://127.0.0.1:9/ir", "http://127.0.0.1:9/dr") == 1);
  CHECK(((UpdateDefinitionsFn)Find("UpdateDefinitions"))(1) == -1);

  /* With no definitions loaded, the call returns 0 and both times read 0. */
  CHECK(((GetProcessingTimeFn)Find("GetProcessingTime"))(times) == 0);
  CHECK(times[0] == 0 && times[1] == 0);
  /* With nothing loaded, nothing is spam: 0, and an id of 0. */
  CHECK(((IsSpamFn)Find("IsSpam"))("Hello there", "a@example.org", "", "b@example.com", "",
                                   "192.0.2.1", &id) == 0);
  CHECK(id == 0);
  CHECK(((IsSpamByIPFn)Find("IsSpamByIP"))("192.0.2.1") == 0);
  /* An unreadable address returns -1 and leaves the CheckIP error text read below. */
  CHECK(((IsSpamByIPFn)Find("IsSpamByIP"))("not an address") == -1);
  id = -1;
  CHECK(((IsSpamByMimeFn)Find("IsSpamByMime"))(kMime, &id) == 0);
  CHECK(id == 0);
  CHECK(((IsSpamByIPFn)Find("IsSpamByMimeIP"))(kMime) == 0);
  /* The text returned is lowercase with the tags, the space and the "!" gone, and length matches
     its strlen. */
  text = ((NormalizeEmailFn)Find("NormalizeEmail"))("Hello <b>World</b>!", "", "", "", "", &length);
  CHECK(text != NULL && length == (int)strlen(text));
  CHECK(text != NULL && strcmp(text, "helloworld") == 0);

  ((GetStatFn)Find("GetStat"))(&definitions, &omissions, &blockedIps);
  CHECK(definitions == 0 && omissions == 0 && blockedIps == 0);
  ((GetMaxMinDefFn)Find("GetMaxMinDef"))(&newest, &oldest);
  /* The empty store reports newest -1 and oldest 0. */
  CHECK(newest == -1 && oldest == 0);
  CHECK(((IntFn)Find("GetDefinitionCount"))() == 0);
  CHECK(((IntFn)Find("GetIPCount"))() == 0);
  CHECK(((PathFn)Find("WriteDefStat"))(statistics) == 1);
  CHECK(FileExists(statistics));
  CHECK(((PathFn)Find("WriteDefsToFile"))(dump) == 1);
  CHECK(FileExists(dump));

  /* The refused address left a failure text; clearing empties it. */
  ((GetLastErrorDescriptionFn)Find("GetLastErrorDescription"))(error);
  CHECK(strncmp(error, "CheckIP: ", 9) == 0);
  ((VoidFn)Find("ClearLastErrorDescription"))();
  ((GetLastErrorDescriptionFn)Find("GetLastErrorDescription"))(error);
  CHECK(error[0] == '\0');

  CHECK(((IntFn)Find("Terminate"))() == 1);
  /* No web client after Terminate. */
  CHECK(((SetWebProxyFn)Find("SetWebProxy"))(unusedProxy, 8080) == 0);

  /* Return values are not checked; RemoveDirectoryA removes the directory only once it is empty. */
  DeleteFileA(statistics);
  DeleteFileA(dump);
  RemoveDirectoryA(directory);
}

int main(int argc, char** argv) {
  char path[MAX_PATH];
  HMODULE library;
  size_t i;

  if (argc > 1) {
    /* strncpy leaves no terminator when the argument is too long, hence the explicit one. */
    strncpy(path, argv[1], sizeof path - 1);
    path[sizeof path - 1] = '\0';
  } else {
    DefaultLibraryPath(path, sizeof path);
  }
  library = LoadLibraryA(path);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
    return 1;
  }

  for (i = 0; i < EXPORT_COUNT; ++i) {
    FARPROC byName = GetProcAddress(library, exports[i].name);
    /* MAKEINTRESOURCEA gives the form GetProcAddress takes for a lookup by ordinal. */
    FARPROC byOrdinal = GetProcAddress(library, MAKEINTRESOURCEA(exports[i].ordinal));
    if (byName == NULL || byOrdinal == NULL || byName != byOrdinal) {
      fprintf(stderr, "export %s (ordinal %d): by name %p, by ordinal %p\n", exports[i].name,
              exports[i].ordinal, (void*)byName, (void*)byOrdinal);
      ++failures;
    }
    /* Stored even on failure; the failure count then keeps CallEveryExport from running. */
    exports[i].function = byName;
  }
  /* 14 is the gap in the table and 27 is one past its end. */
  CHECK(GetProcAddress(library, MAKEINTRESOURCEA(14)) == NULL);
  CHECK(GetProcAddress(library, MAKEINTRESOURCEA(27)) == NULL);
  /* The compiler's decorated names are not exported. */
  CHECK(GetProcAddress(library, "IsSpam@28") == NULL);
  CHECK(GetProcAddress(library, "_IsSpam@28") == NULL);

  if (failures == 0) CallEveryExport();
  FreeLibrary(library);
  if (failures == 0)
    printf("DLL host: %d exports by name and ordinal, all calls as expected\n", (int)EXPORT_COUNT);
  return failures == 0 ? 0 : 1;
}
