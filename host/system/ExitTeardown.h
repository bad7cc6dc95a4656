// A process's memory given back to the system after the process has gone.
// Tearing down a large address space (some 5 ms per 72 MiB of small pages)
// otherwise happens in the exiting process, before whoever waits for it
// sees it end. A helper process that shares the address space (and nothing
// else: no descriptors, no signals) holds it until every thread of this
// process has exited, then exits itself, and the system frees the pages
// then.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VUDAV_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VUDAV_SANITIZED 1
#endif

// Where the helper is built (a sanitizer keeps memory of its own that a
// helper's raw system calls would not tell it of).
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__)) && !defined(VUDAV_SANITIZED)
#define VUDAV_EXIT_TEARDOWN_HELPER 1
#endif

// Starts the helper; for a process that exits soon after. False where it
// is not built or cannot start (Linux before 5.3): the process then exits
// as before.
bool LeaveTeardownToHelper();
