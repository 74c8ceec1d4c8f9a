// Stands in for a mail program in tests: writes the link it was started with to the file named by
// its first argument.
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    FILE* f = std::fopen(argv[1], "w");
    if (!f)
        return 1;
    std::fputs(argv[2], f);
    std::fclose(f);
    return 0;
}
