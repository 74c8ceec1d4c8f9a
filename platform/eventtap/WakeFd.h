#pragma once
// What ends a tap's wait from another thread: an eventfd polled beside the tap's own files.
// wake() makes it readable until clear() takes the wake back. Closed with the object.
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

class WakeFd {
public:
    WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WakeFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    int fd() const { return fd_; }
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
    }
    void clear() const {
        std::uint64_t n;
        [[maybe_unused]] const ssize_t r = ::read(fd_, &n, sizeof n);
    }

private:
    int fd_;
};
