#pragma once
// Property checks for the fuzz targets: a failed check prints what was expected and aborts, which
// libFuzzer records as a crash with the input that caused it.
//
// Messages go to a duplicate of standard error taken before the run starts, so they still show
// when a target runs with -close_fd_mask=2 (used to silence the library's trace lines).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace orvik::fuzz {

inline FILE*& report_stream() {
    static FILE* stream = nullptr;
    return stream;
}

// Call from LLVMFuzzerInitialize.
inline void keep_report_stream() {
    if (report_stream()) return;
    const int fd = dup(2);
    report_stream() = fd >= 0 ? fdopen(fd, "w") : stderr;
}

[[noreturn]] inline void check_failed(const char* file, int line, const char* condition, const std::string& detail) {
    FILE* out = report_stream() ? report_stream() : stderr;
    std::fprintf(out, "\n%s:%d: check failed: %s\n  %s\n", file, line, condition, detail.c_str());
    std::fflush(out);
    std::abort();
}

}  // namespace orvik::fuzz

#define FUZZ_CHECK(cond, detail)                                                           \
    do {                                                                                   \
        if (!(cond)) ::orvik::fuzz::check_failed(__FILE__, __LINE__, #cond, (detail));     \
    } while (0)
