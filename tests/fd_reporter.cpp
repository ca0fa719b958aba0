// Prints every open file descriptor above 2, one a line, other than the one it reads the list with.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>

int main() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 2;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != own) std::printf("%d\n", fd);
    }
    closedir(dir);
    return 0;
}
