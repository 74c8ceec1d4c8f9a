#pragma once
// Random values of the sign-in exchange (nonce, verifier, state), from the system's secure source.
#include <QByteArray>
#include <QString>

#include <functional>

namespace AuthRandom {
// Fills n bytes with getrandom(2); fills them from /dev/urandom when that fails. Empty only when
// neither source answered (never a general-purpose generator).
QByteArray bytes(int n);
// The same with the first source given (tests make it fail): it returns whether it filled the buffer.
QByteArray bytes(int n, const std::function<bool(char*, size_t)>& primary);
// 2n lower-case hex digits of n random bytes.
QString hex(int n);
}  // namespace AuthRandom
