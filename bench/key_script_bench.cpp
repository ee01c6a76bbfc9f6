// The longest key scripts korvin takes (16 MiB): one string that types every character of it, and
// as many one-letter keys, each run headless and fast through the whole program, as a batch job
// runs. Gives the seconds each run takes and the process's peak memory, which should stay near
// the script's own size.
#include "frontend/script/key_script.h"
#include "frontend/program.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

double peakMiB() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Writes a script of `count` copies of `unit` between `head` and `tail`, then runs it.
void run(const char* name, const std::string& path, const std::string& head,
         const std::string& unit, size_t count, const std::string& tail, size_t keys) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << head;
        const std::string chunk = [&] {
            std::string c;
            for (int i = 0; i < 4096; ++i) {
                c += unit;
            }
            return c;
        }();
        size_t left = count;
        for (; left >= 4096; left -= 4096) {
            out << chunk;
        }
        for (; left > 0; --left) {
            out << unit;
        }
        out << tail;
    }
    std::vector<std::string> args = {"korvin", "--headless", "--fast", "--keys", path};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    auto start = std::chrono::steady_clock::now();
    int status = frontend::runProgram(int(argv.size()), argv.data());
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-26s %9zu keys  %5.2f s  status %d  peak %.1f MiB\n", name, keys, seconds,
                status, peakMiB());
}

} // namespace

// key_script_bench [MIB]: scripts of MIB mebibytes (default and at most the longest korvin takes).
int main(int argc, char** argv) {
    size_t bytes = frontend::MAX_KEY_SCRIPT_BYTES;
    if (argc > 1) {
        char* end = nullptr;
        unsigned long mib = std::strtoul(argv[1], &end, 10);
        if (*argv[1] == '\0' || *end != '\0' || mib == 0 || mib > bytes >> 20) {
            std::fprintf(stderr, "usage: key_script_bench [MIB], MIB from 1 to %zu\n", bytes >> 20);
            return 2;
        }
        bytes = size_t(mib) << 20;
    }
    char dir[] = "/tmp/korvin-key-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = std::string(dir) + "/keys.txt";
    std::printf("peak before: %.1f MiB\n", peakMiB());
    run("one string", path, "\"", "a", bytes - 3, "\"\n", bytes - 3);
    run("one-letter keys", path, "", "a ", bytes / 2, "", bytes / 2);
    std::remove(path.c_str());
    rmdir(dir);
    return 0;
}
