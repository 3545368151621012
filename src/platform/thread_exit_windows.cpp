// Destruction of thread_local objects on Windows.
//
// The compiler hands every thread_local object with a destructor to
// __cxa_thread_atexit. The C++ library's own version keeps each thread's
// list under a key of the POSIX thread library (winpthreads) and deletes
// that key among the library's static destructors. Deleting a key takes
// the thread library's key lock exclusive, and once several host threads
// have used the engine and ended, that lock can count a reader that never
// leaves: a host returning from main then hangs in the DLL's teardown.
//
// This version does the same with a key that is never deleted: each
// thread's list runs when the thread ends (the thread library calls the
// key's destructor then, for its own threads and for a host's), and
// nothing of it is torn down at process exit. Defined here, the function
// takes the place of the C++ library's, for the DLL and for every program
// linking the engine statically.
#if defined(_WIN32)

#include <pthread.h>
#include <windows.h>

#include <cstdlib>

// The calling convention the compiler gives destructors (on 32-bit x86,
// __thiscall: the object comes in a register, not on the stack).
#if !defined(_GLIBCXX_CDTOR_CALLABI)
#define _GLIBCXX_CDTOR_CALLABI
#endif
using ThreadExitDestructor = void(_GLIBCXX_CDTOR_CALLABI*)(void*);

namespace {

// One destructor to run, in a list newest first.
struct ThreadExitEntry {
  ThreadExitDestructor destructor;
  void* object;
  ThreadExitEntry* next;
};

// Runs the destructors of a thread's list, newest first.
void RunThreadExitList(void* list) {
  while (list != nullptr) {
    auto* entry = static_cast<ThreadExitEntry*>(list);
    list = entry->next;
    entry->destructor(entry->object);
    std::free(entry);
  }
}

pthread_key_t g_key;
bool g_keyCreated = false;
pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;

void CreateKey() {
  if (pthread_key_create(&g_key, RunThreadExitList) != 0) return;
  g_keyCreated = true;
  // The key's destructor is code of this module: it must stay loaded for
  // as long as any thread may still end with a list, so it is never
  // unloaded.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&RunThreadExitList), &self);
}

// The key is made when the module loads, before any thread_local object
// exists. The storage of thread_local objects is itself kept under a key of
// the thread library (made at the first thread_local access), and at a
// thread's end the thread library runs the keys' destructors in the order
// the keys were made: ours must come first, so that each destructor still
// finds its object, not storage already freed.
[[maybe_unused]] const bool g_keyMadeAtLoad = (pthread_once(&g_keyOnce, CreateKey), true);

}  // namespace

extern "C" int __cxa_thread_atexit(ThreadExitDestructor destructor, void* object, void*) noexcept {
  pthread_once(&g_keyOnce, CreateKey);
  if (!g_keyCreated) return -1;
  auto* entry = static_cast<ThreadExitEntry*>(std::malloc(sizeof(ThreadExitEntry)));
  if (entry == nullptr) return -1;
  entry->destructor = destructor;
  entry->object = object;
  entry->next = static_cast<ThreadExitEntry*>(pthread_getspecific(g_key));
  if (pthread_setspecific(g_key, entry) != 0) {
    std::free(entry);
    return -1;
  }
  return 0;
}

#endif  // defined(_WIN32)
