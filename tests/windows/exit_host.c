/* A Windows host that classifies from several threads of its own and then
 * ends the way most programs do: it joins its threads, calls Terminate and
 * returns from main, so that the system runs sigspam.dll's teardown (its
 * static destructors and the per-thread state of the threads that used it)
 * at process exit. A hang there hangs every such host; the test that runs
 * this program fails on its time-out.
 *
 * The engine is started the threaded way against an address where nothing
 * listens, so its update threads and locks are in use while the host's
 * threads classify.
 *
 * Usage: exit_host [--no-terminate] [path of sigspam.dll]; the default is
 * the sigspam.dll in the directory of this program. With --no-terminate the
 * host returns from main without calling Terminate, as a careless host
 * does; the process must end all the same. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

typedef int(__stdcall* UpdateDefinitionsFn)(int);
typedef int(__stdcall* PathFn)(const char*);
typedef int(__stdcall* SetURLsFn)(const char*, const char*, const char*, const char*, const char*,
                                  const char*, const char*);
typedef int(__stdcall* SetTimersFn)(int, int, int, int, int);
typedef int(__stdcall* IsSpamFn)(const char*, const char*, const char*, const char*, const char*,
                                 const char*, int*);
typedef int(__stdcall* IsSpamByMimeFn)(const char*, int*);
typedef const char*(__stdcall* NormalizeEmailFn)(const char*, const char*, const char*, const char*,
                                                 const char*, int*);
typedef int(__stdcall* IntFn)(void);

/* A function pointer of no particular type, which converts to every other
 * function pointer type. */
typedef void (*AnyFunction)(void);

static AnyFunction Find(HMODULE library, const char* name) {
  return (AnyFunction)GetProcAddress(library, name);
}

enum { kThreads = 4, kRounds = 200 };

static IsSpamFn isSpam;
static IsSpamByMimeFn isSpamByMime;
static NormalizeEmailFn normalizeEmail;
static volatile LONG failures = 0;

static const char kMime[] =
    "Received: from relay.example (relay.example [192.0.2.7])\r\n"
    "From: sender@example.com\r\n"
    "To: someone@example.org\r\n"
    "Subject: a <b>special</b> offer\r\n"
    "Content-Type: text/html; charset=iso-8859-1\r\n"
    "\r\n"
    "<html><body><p>Buy <i>cheap</i> watches at www.example.net</p></body></html>\r\n";

static DWORD WINAPI Classify(LPVOID unused) {
  int round, id, length;
  const char* text;
  (void)unused;
  for (round = 0; round < kRounds; ++round) {
    id = -1;
    if (isSpamByMime(kMime, &id) < 0) InterlockedIncrement(&failures);
    if (isSpam("Cheap watches", "a@example.org", "", "b@example.com", "", "192.0.2.1", &id) < 0)
      InterlockedIncrement(&failures);
    text = normalizeEmail("Hello <b>World</b>!", "", "", "", "", &length);
    if (text == NULL || strcmp(text, "helloworld") != 0) InterlockedIncrement(&failures);
  }
  return 0;
}

int main(int argc, char** argv) {
  char path[MAX_PATH];
  char directory[MAX_PATH];
  HANDLE threads[kThreads];
  HMODULE library;
  int terminate = 1;
  int next = 1;
  int i;
  DWORD n;

  if (next < argc && strcmp(argv[next], "--no-terminate") == 0) {
    terminate = 0;
    ++next;
  }
  if (next < argc) {
    strncpy(path, argv[next], sizeof path - 1);
    path[sizeof path - 1] = '\0';
  } else {
    char* slash;
    n = GetModuleFileNameA(NULL, path, sizeof path - 16);
    slash = n > 0 && n < sizeof path - 16 ? strrchr(path, '\\') : NULL;
    strcpy(slash != NULL ? slash + 1 : path, "sigspam.dll");
  }
  library = LoadLibraryA(path);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
    return 1;
  }
  isSpam = (IsSpamFn)Find(library, "IsSpam");
  isSpamByMime = (IsSpamByMimeFn)Find(library, "IsSpamByMime");
  normalizeEmail = (NormalizeEmailFn)Find(library, "NormalizeEmail");

  /* The cache files go to a directory of this process's own. */
  n = GetTempPathA(sizeof directory, directory);
  if (n == 0 || n >= sizeof directory - 40) return 1;
  sprintf(directory + n, "sigspam-exit-%lu\\", (unsigned long)GetCurrentProcessId());
  CreateDirectoryA(directory, NULL);
  ((PathFn)Find(library, "SetOutputDirectory"))(directory);
  ((SetURLsFn)Find(library, "SetURLs"))("http://127.0.0.1:9/d", "http://127.0.0.1:9/o",
                                        "http://127.0.0.1:9/rd", "http://127.0.0.1:9/i",
                                        "http://127.0.0.1:9/ri", "http://127.0.0.1:9/ir",
                                        "http://127.0.0.1:9/dr");
  ((UpdateDefinitionsFn)Find(library, "UpdateDefinitions"))(1);

  for (i = 0; i < kThreads; ++i) {
    threads[i] = CreateThread(NULL, 0, Classify, NULL, 0, NULL);
    if (threads[i] == NULL) return 1;
  }
  WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
  for (i = 0; i < kThreads; ++i) CloseHandle(threads[i]);

  if (terminate && ((IntFn)Find(library, "Terminate"))() != 1) {
    fprintf(stderr, "Terminate failed\n");
    return 1;
  }
  if (failures != 0) {
    fprintf(stderr, "%ld calls failed\n", (long)failures);
    return 1;
  }
  printf("exit host: %d threads classified, %s\n", kThreads,
         terminate ? "terminated" : "not terminated");
  fflush(stdout);
  return 0;
}
