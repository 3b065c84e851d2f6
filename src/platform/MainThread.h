#pragma once

namespace lumeret {

// True on the thread of the QCoreApplication (before it exists: the process's first thread).
bool isMainThread();

namespace detail {
// Aborts with a message naming the caller when not on the main thread.
void requireMainThread(const char* file, int line, const char* function);
}  // namespace detail

}  // namespace lumeret

// Entry points that must run on the main thread check it in debug and sanitizer builds; release builds
// pay nothing.
#if !defined(NDEBUG) || defined(LUMERET_SANITIZE_BUILD)
#define LUMERET_ASSERT_MAIN_THREAD() ::lumeret::detail::requireMainThread(__FILE__, __LINE__, __func__)
#else
#define LUMERET_ASSERT_MAIN_THREAD() static_cast<void>(0)
#endif
