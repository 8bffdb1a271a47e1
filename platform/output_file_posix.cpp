// Output files written in place or replaced whole: opening one that is no
// link, pipe or device, creating one at a free numbered name, and the
// replaces that allocate nothing (for handlers) with their end.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/platform_file.h"
#include "platform/platform_file_internal.h"

using namespace platform_file_posix;

int platform_create_output_fd(const char *path, int append, int *status) {
    int dummy;
    int &result = status ? *status : dummy;
    if (no_path(path, result)) return -1;
    // No O_TRUNC at open: a file that turns out to be no regular file is
    // closed untouched.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : 0),
                  0666);
    if (fd < 0) {
        // O_NOFOLLOW meets a link as ELOOP; a named pipe without a reader
        // as ENXIO.
        result = errno == ELOOP || errno == ENXIO ? PLATFORM_FILE_NOT_REGULAR : status_from_errno(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        result = PLATFORM_FILE_NOT_REGULAR;
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!append && ftruncate(fd, 0) != 0) {
        result = status_from_errno(errno);
        close(fd);
        return -1;
    }
    result = PLATFORM_FILE_OK;
    return fd;
}

int platform_create_free_name_fd(const char *stem, const char *ext, int *serial, char *path, size_t size) {
    const int first = serial && *serial > 1 ? *serial : 1;
    int err = EEXIST;
    for (int n = first; n < first + 100 && err == EEXIST; n++) {
        const int length = n == 1 ? std::snprintf(path, size, "%s%s", stem, ext)
                                  : std::snprintf(path, size, "%s-%d%s", stem, n, ext);
        if (length < 0 || (size_t)length >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        // O_EXCL never opens what stands at the name, a link or a pipe
        // included: the name gives way instead.
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            if (serial) *serial = n;
            return fd;
        }
        err = errno;
    }
    errno = err;
    return -1;
}

FILE *platform_create_free_name_file(const char *stem, const char *ext, char *path, size_t size) {
    int serial = 1;
    int fd = platform_create_free_name_fd(stem, ext, &serial, path, size);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "w");
    if (!f) {
        const int err = errno;
        close(fd);
        unlink(path);
        errno = err;
    }
    return f;
}

int platform_begin_replace_fd(const char *path, char *temp, size_t temp_size, int *status) {
    int dummy;
    int &result = status ? *status : dummy;
    result = PLATFORM_FILE_FAILED;
    if (!path || !*path) {
        errno = ENOENT;
        result = PLATFORM_FILE_MISSING;
        return -1;
    }
    struct stat st;
    if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        result = PLATFORM_FILE_NOT_REGULAR;
        return -1;
    }
    const char *mark = noted_writer_mark();
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[7];
        unique_suffix(suffix);
        const int length = std::snprintf(temp, temp_size, "%s.tmp-%s%s", path, mark, suffix);
        if (length < 0 || (size_t)length >= temp_size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            result = status_from_errno(errno);
            return -1;
        }
        // Another process took the new file before its lock: it is theirs.
        if (!lock_new_temp(fd, temp)) {
            close(fd);
            continue;
        }
        result = PLATFORM_FILE_OK;
        return fd;
    }
    errno = EEXIST;
    return -1;
}

int platform_end_replace_fd(int fd, const char *temp, const char *path, int written) {
    int error = written ? 0 : errno ? errno : EIO;
    if (!error && fsync(fd) != 0) error = errno;
    if (!error && rename(temp, path) != 0) error = errno;
    if (error) unlink(temp);
    // The lock goes only now: until the rename no other replace removes
    // the temp.
    close(fd);
    errno = error;
    return !error;
}

const char *platform_output_failure_text(int status) {
    return status == PLATFORM_FILE_NOT_REGULAR ? "a link, pipe or device stands there, not a regular file"
                                               : std::strerror(errno);
}

int platform_finish_output_file(FILE *f, const char *path, int written) {
    if (!f) return 0;
    int error = written ? 0 : errno;
    if (written && std::fflush(f) != 0) written = 0, error = errno;
    if (std::fclose(f) != 0 && written) written = 0, error = errno;
    if (written) return 1;
    if (path) unlink(path);
    errno = error;
    return 0;
}

FILE *platform_create_output_file(const char *path, int append, int *status) {
    int fd = platform_create_output_fd(path, append, status);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, append ? "a" : "w");
    if (!f) {
        if (status) *status = status_from_errno(errno);
        close(fd);
        return nullptr;
    }
    return f;
}
