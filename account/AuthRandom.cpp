/*
 * Collects random bytes from getrandom, starting over with /dev/urandom if that fails; when both
 * fail the result is empty, so a caller must check its length.
 */
#include "account/AuthRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

namespace AuthRandom {

namespace {

bool systemRandom(char* buf, size_t n) {
    // getrandom may deliver fewer bytes than asked, so the loop goes on at the first unfilled
    // byte.
    size_t done = 0;
    while (done < n) {
        const ssize_t r = getrandom(buf + done, n - done, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += size_t(r);
    }
    return true;
}

bool urandom(char* buf, size_t n) {
    FILE* f = std::fopen("/dev/urandom", "rbe");
    if (!f)
        return false;
    const size_t got = std::fread(buf, 1, n, f);
    std::fclose(f);
    return got == n;
}

}  // namespace

QByteArray bytes(int n, const std::function<bool(char*, size_t)>& primary) {
    QByteArray out(n, '\0');
    if (n <= 0)
        return out;
    if (primary(out.data(), size_t(n)))
        return out;
    out.fill('\0');
    if (urandom(out.data(), size_t(n)))
        return out;
    return {};
}

QByteArray bytes(int n) { return bytes(n, systemRandom); }

// If no random bytes came, this is an empty string instead of 2n digits.
QString hex(int n) { return QString::fromLatin1(bytes(n).toHex()); }

}  // namespace AuthRandom
