// What the in-process benchmark programs share: one case is a set of sides
// (ours first, then the references and the floor) timed within one process.
//
//   PROGRAM warm REPS CASE-ARGS...   every side once per repetition, the order
//                                    of the sides reversed every other time;
//                                    then one row line per side
//   PROGRAM first SIDE CASE-ARGS...  one call of SIDE in a fresh process
//   PROGRAM profile SIDE REPS CASE-ARGS...
//                                    REPS calls of SIDE alone, unchecked, for
//                                    a profiler
//
// The warm run starts two fresh processes for each side first (the program
// itself, again): one whose call finds the input in the page cache (first),
// and one after the input's pages were dropped (cold). Every call's result is
// checked: against what the side's expected() gives, or else against the
// first side's; a difference prints a "fail" line and exits 1. Row lines,
// tab-separated:
//
//   row  CASE  SIZE_BYTES  SIDE  FIRST_SECONDS  COLD_SECONDS  PEAK_KIB  SECONDS,SECONDS,...
//
// PEAK_KIB is that of the first-call process; "-" stands for a figure that a
// row does not have (the threads rows have no first or cold call).
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace bench {

struct Side {
    std::string name;
    std::function<void()> run;           // the timed call
    std::function<std::string()> result; // its result in a comparable form, not timed
    // What result() must give, when it is not the first side's result (a
    // floor that does only part of the work); not timed.
    std::function<std::string()> expected = nullptr;
};

struct Case {
    std::string name;
    unsigned long long size = 0;
    std::vector<Side> sides;
    int callsPerRun = 1; // each timed run makes this many calls; seconds are per call
    std::string input;   // the file the calls read, whose pages a cold call finds dropped
};

// Drops the file's pages from the page cache (written back first).
inline void DropFromPageCache(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

typedef std::function<Case(const std::vector<std::string>& args)> CaseMaker;

inline double Seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] inline void Fail(const std::string& name, const std::string& why) {
    std::printf("fail\t%s\t%s\n", name.c_str(), why.c_str());
    std::fflush(stdout);
    std::exit(1);
}

inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A text of printable ASCII characters, the same for the same size, so that
// a UTF-8 byte of it is one character.
inline std::string PrintableText(std::size_t bytes) {
    std::string text(bytes, ' ');
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> character(0x20, 0x7e);
    for (char& c : text)
        c = static_cast<char>(character(random));
    return text;
}

// A short fingerprint of a result, for comparing across processes.
inline std::string Fingerprint(const std::string& text) {
    unsigned long long hash = 1469598103934665603ULL;
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ULL;
    char out[40];
    std::snprintf(out, sizeof out, "%016llx-%zu", hash, text.size());
    return out;
}

inline int Main(int argc, char** argv, const CaseMaker& make) {
    const std::string usage =
        std::string("usage: ") + argv[0] + " warm REPS CASE-ARGS... | first SIDE CASE-ARGS...";
    if (argc < 4) {
        std::fprintf(stderr, "%s\n", usage.c_str());
        return 2;
    }
    const std::string mode = argv[1];
    const std::vector<std::string> args(argv + 3, argv + argc);
    if (mode == "first") {
        const std::string wanted = argv[2];
        Case c = make(args);
        for (Side& side : c.sides) {
            if (side.name != wanted)
                continue;
            const double seconds = Seconds(side.run) / c.callsPerRun;
            struct rusage usage {};
            getrusage(RUSAGE_SELF, &usage);
            std::printf("first=%.9f peak_kib=%ld result=%s\n", seconds, usage.ru_maxrss,
                        Fingerprint(side.result()).c_str());
            return 0;
        }
        std::fprintf(stderr, "no side %s\n", wanted.c_str());
        return 2;
    }
    if (mode == "profile" && argc > 4) {
        const std::string wanted = argv[2];
        Case c = make(std::vector<std::string>(argv + 4, argv + argc));
        for (Side& side : c.sides)
            if (side.name == wanted)
                for (int i = std::atoi(argv[3]); i > 0; --i)
                    side.run();
        return 0;
    }
    if (mode != "warm") {
        std::fprintf(stderr, "%s\n", usage.c_str());
        return 2;
    }
    const int reps = std::atoi(argv[2]);

    // The first calls, each in a process of its own: the input in the page
    // cache, then dropped from it.
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        std::fprintf(stderr, "cannot find the program itself\n");
        return 2;
    }
    std::string tail;
    for (const std::string& arg : args)
        tail += " " + Quote(arg);
    struct FirstCall {
        double seconds = 0;
        long peak = 0;
        std::string result;
    };
    std::vector<FirstCall> firstCalls;
    std::vector<FirstCall> coldCalls;
    {
        Case c = make(args);
        for (const Side& side : c.sides) {
            const std::string command = Quote(self) + " first " + Quote(side.name) + tail;
            for (int dropped = 0; dropped < 2; ++dropped) {
                if (dropped != 0 && !c.input.empty())
                    DropFromPageCache(c.input);
                std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
                char line[512] = {};
                if (!pipe || std::fgets(line, sizeof line, pipe.get()) == nullptr)
                    Fail(c.name, "the first call of " + side.name + " printed nothing");
                FirstCall call;
                char result[64] = {};
                if (std::sscanf(line, "first=%lf peak_kib=%ld result=%63s", &call.seconds,
                                &call.peak, result) != 3)
                    Fail(c.name, "cannot read the first call of " + side.name);
                call.result = result;
                (dropped != 0 ? coldCalls : firstCalls).push_back(call);
            }
        }
    }

    Case c = make(args);
    std::vector<std::vector<double>> times(c.sides.size());
    std::vector<long> faults(c.sides.size());
    std::string expected;
    std::vector<std::string> expectedOf(c.sides.size());
    for (size_t i = 0; i < c.sides.size(); ++i)
        if (c.sides[i].expected)
            expectedOf[i] = c.sides[i].expected();
    for (int rep = 0; rep < reps; ++rep) {
        std::vector<std::string> results(c.sides.size());
        for (size_t k = 0; k < c.sides.size(); ++k) {
            // Every other repetition runs the sides the other way round.
            const size_t i = rep % 2 == 0 ? k : c.sides.size() - 1 - k;
            Side& side = c.sides[i];
            rusage before{};
            rusage after{};
            getrusage(RUSAGE_SELF, &before);
            times[i].push_back(Seconds(side.run) / c.callsPerRun);
            getrusage(RUSAGE_SELF, &after);
            faults[i] += after.ru_minflt - before.ru_minflt;
            results[i] = side.result();
        }
        if (rep == 0)
            expected = results[0];
        for (size_t i = 0; i < c.sides.size(); ++i) {
            const std::string& want = c.sides[i].expected ? expectedOf[i] : expected;
            if (results[i] != want)
                Fail(c.name, c.sides[i].name + " gave a result that differs from " +
                                 (c.sides[i].expected ? std::string("the expected one")
                                                      : c.sides[0].name + "'s first") +
                                 " (" + Fingerprint(results[i]) + " against " + Fingerprint(want) +
                                 ")");
        }
    }
    for (size_t i = 0; i < c.sides.size(); ++i) {
        const std::string want =
            c.sides[i].expected ? Fingerprint(expectedOf[i]) : Fingerprint(expected);
        for (const FirstCall* call : {&firstCalls[i], &coldCalls[i]}) {
            if (call->result != want)
                Fail(c.name, "the first call of " + c.sides[i].name + " gave a different result");
        }
        std::string list;
        for (double t : times[i]) {
            char one[32];
            std::snprintf(one, sizeof one, "%s%.9f", list.empty() ? "" : ",", t);
            list += one;
        }
        std::printf("row\t%s\t%llu\t%s\t%.9f\t%.9f\t%ld\t%s\n", c.name.c_str(), c.size,
                    c.sides[i].name.c_str(), firstCalls[i].seconds, coldCalls[i].seconds,
                    firstCalls[i].peak, list.c_str());
        if (std::getenv("TRAVIN_BENCH_FAULTS") != nullptr)
            std::printf("note\t%s %s: %ld page faults per run\n", c.name.c_str(),
                        c.sides[i].name.c_str(), faults[i] / (reps > 0 ? reps : 1));
    }
    return 0;
}

} // namespace bench
