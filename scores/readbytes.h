#pragma once

#include <QByteArray>

#include <optional>

// What is left to read from fd, at most limit bytes: nothing when there is more, or a read
// fails. sizeHint, the file's size as its status gives it, saves growing the buffer.
std::optional<QByteArray> readAtMost(int fd, qint64 limit, qint64 sizeHint);
