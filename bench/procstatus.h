#pragma once

#include <fstream>
#include <string>

// A "Name:   value kB" field of a /proc file such as /proc/self/status or
// /proc/PID/smaps_rollup, in KiB; -1 when the file or the field is missing.
inline long long procKiB(const std::string &path, const std::string &field)
{
    std::ifstream file(path);
    std::string name;
    while (file >> name) {
        long long value = 0;
        if (name == field && file >> value)
            return value;
        file.ignore(1 << 20, '\n');
    }
    return -1;
}
