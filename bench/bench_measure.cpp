// bench_measure [--threads <thread-file>] <result-file> <program> [arguments...]
//
// Runs the program, waits for it and writes one line to <result-file>:
//   <exit status> <wall seconds> <user CPU seconds> <system CPU seconds> <peak RSS KiB>
// The figures are those of the whole child process (every thread), from wait4().
// With --threads, the CPU time of each of the child's threads is sampled from
// /proc/<pid>/task/<tid>/stat every 50 ms while it runs, and <thread-file> gets the line
// "pid <pid>" and then one line per thread seen: "<tid> <CPU seconds> <thread name>" (the
// main thread's tid is the pid). A thread's last 50 ms before it ends can be missed.
// The child's standard output and error pass through unchanged.

#include <dirent.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

int exitStatusOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 255;
}

struct ThreadTime
{
    std::string name;
    unsigned long long ticks = 0;   // user + system, in clock ticks
};

// One thread's name and CPU ticks from its stat line; false when it has gone.
bool readThreadStat(const std::string& path, ThreadTime* out)
{
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line))
        return false;
    // "<tid> (<name>) <state> ..." - the name may hold spaces and parentheses.
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // Fields after the name: state(3) ... utime(14) stime(15).
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; index <= 15 && rest >> field; ++index) {
        if (index == 14)
            utime = std::strtoull(field.c_str(), nullptr, 10);
        else if (index == 15)
            stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    out->name = line.substr(open + 1, close - open - 1);
    out->ticks = utime + stime;
    return true;
}

void sampleThreads(pid_t child, std::map<long, ThreadTime>* threads)
{
    const std::string folder = "/proc/" + std::to_string(child) + "/task";
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0')
            continue;
        ThreadTime now;
        if (readThreadStat(folder + "/" + entry->d_name + "/stat", &now))
            (*threads)[tid] = now;
    }
    closedir(dir);
}

bool writeThreads(const char* path, pid_t child, const std::map<long, ThreadTime>& threads)
{
    std::FILE* out = std::fopen(path, "w");
    if (!out)
        return false;
    std::fprintf(out, "pid %ld\n", long(child));
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const auto& [tid, time] : threads)
        std::fprintf(out, "%ld %.2f %s\n", tid, double(time.ticks) / tick, time.name.c_str());
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const char* threadFile = nullptr;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) {
        threadFile = argv[2];
        first = 3;
    }
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: bench_measure [--threads <thread-file>] <result-file> <program> [arguments...]\n");
        return 2;
    }
    const char* resultFile = argv[first];
    char** command = argv + first + 1;

    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("bench_measure: fork");
        return 2;
    }
    if (child == 0) {
        execvp(command[0], command);
        std::fprintf(stderr, "bench_measure: cannot run %s: %s\n", command[0], std::strerror(errno));
        _exit(127);
    }

    int status = 0;
    rusage usage{};
    pid_t waited = -1;
    std::map<long, ThreadTime> threads;
    for (;;) {
        waited = wait4(child, &status, threadFile ? WNOHANG : 0, &usage);
        if (waited < 0 && errno == EINTR)
            continue;
        if (waited != 0)
            break;
        sampleThreads(child, &threads);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (waited < 0) {
        std::perror("bench_measure: wait4");
        return 2;
    }

    if (threadFile && !writeThreads(threadFile, child, threads)) {
        std::fprintf(stderr, "bench_measure: cannot write %s: %s\n", threadFile, std::strerror(errno));
        return 2;
    }
    std::FILE* out = std::fopen(resultFile, "w");
    if (!out) {
        std::fprintf(stderr, "bench_measure: cannot write %s: %s\n", resultFile, std::strerror(errno));
        return 2;
    }
    std::fprintf(out, "%d %.3f %.3f %.3f %ld\n", exitStatusOf(status), wall, seconds(usage.ru_utime),
                 seconds(usage.ru_stime), usage.ru_maxrss);
    const bool written = std::fclose(out) == 0;
    return written ? 0 : 2;
}
