// NoDestructor<T>: a T that is built in place on first use and never
// destroyed.
//
// For the engine's process-wide synchronisation objects. When a host ends,
// the system stops every other thread wherever it was and then runs the
// library's static destructors. Destroying a lock there first takes the
// lock's internal mutexes (so does the Windows thread library's), and a
// stopped thread may hold one forever. Such an object must outlive every
// thread that may touch it, so it is never destroyed; the system takes its
// memory back with the process.
#ifndef SIGSPAM_BASE_NO_DESTRUCTOR_H_
#define SIGSPAM_BASE_NO_DESTRUCTOR_H_

#include <new>
#include <utility>

namespace sigspam {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  // Deliberately does not destroy the T.
  ~NoDestructor() = default;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T* operator->() { return &get(); }
  T& operator*() { return get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace sigspam

#endif  // SIGSPAM_BASE_NO_DESTRUCTOR_H_
