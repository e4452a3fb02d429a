// Qt orders everything a finished QThread did before the return of its
// wait(), but inside uninstrumented Qt and through its own futex mutex, which
// ThreadSanitizer cannot see. These mark that order for it: call
// threadFinished(this) last in run() and threadJoined(this) after wait().
// The same holds for a value a queued connection copies on the emitting
// thread and hands to the receiver's thread through Qt's posted-event queue:
// valuePublished(this) once a copy is whole, valueReceived(&v) before v is
// read or destroyed. In other builds they are nothing.
#ifndef THREADHANDOFF_H
#define THREADHANDOFF_H

#if defined(__SANITIZE_THREAD__)
#define QUILLORY_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLORY_TSAN 1
#endif
#endif

#ifdef QUILLORY_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
inline void threadFinished(const void *thread) { __tsan_release(const_cast<void *>(thread)); }
inline void threadJoined(const void *thread) { __tsan_acquire(const_cast<void *>(thread)); }
inline void valuePublished(const void *value) { __tsan_release(const_cast<void *>(value)); }
inline void valueReceived(const void *value) { __tsan_acquire(const_cast<void *>(value)); }
#else
inline void threadFinished(const void *) {}
inline void threadJoined(const void *) {}
inline void valuePublished(const void *) {}
inline void valueReceived(const void *) {}
#endif

#endif
