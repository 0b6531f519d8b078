// What the in-process benchmark programs share: one case is a set of sides
// (ours first, then the references) timed in turn within one process.
//
//   PROGRAM warm REPS CASE-ARGS...   every side once per repetition, in turn;
//                                    then one row line per side
//   PROGRAM cold SIDE CASE-ARGS...   one call of SIDE in a fresh process
//   PROGRAM profile SIDE REPS CASE-ARGS...
//                                    REPS calls of SIDE alone, unchecked, for
//                                    a profiler
//
// The warm run starts a cold run for each side first (the program itself,
// again), so each row holds the first call of a fresh process beside the
// repeated ones. Every call's result is compared with the first side's; a
// difference prints a "fail" line and exits 1. Row lines, tab-separated:
//
//   row  CASE  SIZE_BYTES  SIDE  COLD_SECONDS  COLD_PEAK_KIB  SECONDS,SECONDS,...
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

struct Side {
    std::string name;
    std::function<void()> run;           // the timed call
    std::function<std::string()> result; // its result in a comparable form, not timed
};

struct Case {
    std::string name;
    unsigned long long size = 0;
    std::vector<Side> sides;
    int callsPerRun = 1; // each timed run makes this many calls; seconds are per call
};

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
        std::string("usage: ") + argv[0] + " warm REPS CASE-ARGS... | cold SIDE CASE-ARGS...";
    if (argc < 4) {
        std::fprintf(stderr, "%s\n", usage.c_str());
        return 2;
    }
    const std::string mode = argv[1];
    const std::vector<std::string> args(argv + 3, argv + argc);
    if (mode == "cold") {
        const std::string wanted = argv[2];
        Case c = make(args);
        for (Side& side : c.sides) {
            if (side.name != wanted)
                continue;
            const double seconds = Seconds(side.run) / c.callsPerRun;
            struct rusage usage {};
            getrusage(RUSAGE_SELF, &usage);
            std::printf("cold=%.9f peak_kib=%ld result=%s\n", seconds, usage.ru_maxrss,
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

    // The cold calls first, each in a process of its own.
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        std::fprintf(stderr, "cannot find the program itself\n");
        return 2;
    }
    std::string tail;
    for (const std::string& arg : args)
        tail += " " + Quote(arg);
    std::vector<std::string> coldLines;
    {
        Case c = make(args);
        for (const Side& side : c.sides) {
            const std::string command = Quote(self) + " cold " + Quote(side.name) + tail;
            std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
            char line[256] = {};
            if (!pipe || std::fgets(line, sizeof line, pipe.get()) == nullptr)
                Fail(c.name, "the cold call of " + side.name + " printed nothing");
            coldLines.push_back(line);
        }
    }

    Case c = make(args);
    std::vector<std::vector<double>> times(c.sides.size());
    std::vector<long> faults(c.sides.size());
    std::string expected;
    for (int rep = 0; rep < reps; ++rep) {
        for (size_t i = 0; i < c.sides.size(); ++i) {
            Side& side = c.sides[i];
            rusage before{};
            rusage after{};
            getrusage(RUSAGE_SELF, &before);
            times[i].push_back(Seconds(side.run) / c.callsPerRun);
            getrusage(RUSAGE_SELF, &after);
            faults[i] += after.ru_minflt - before.ru_minflt;
            const std::string result = side.result();
            if (rep == 0 && i == 0)
                expected = result;
            if (result != expected)
                Fail(c.name, side.name + " gave a result that differs from " + c.sides[0].name +
                                 "'s (" + Fingerprint(result) + " against " +
                                 Fingerprint(expected) + ")");
        }
    }
    for (size_t i = 0; i < c.sides.size(); ++i) {
        double cold = 0;
        long peak = 0;
        char fingerprint[64] = {};
        if (std::sscanf(coldLines[i].c_str(), "cold=%lf peak_kib=%ld result=%63s", &cold, &peak,
                        fingerprint) != 3)
            Fail(c.name, "cannot read the cold call of " + c.sides[i].name);
        if (Fingerprint(expected) != fingerprint)
            Fail(c.name, "the cold call of " + c.sides[i].name + " gave a different result");
        std::string list;
        for (double t : times[i]) {
            char one[32];
            std::snprintf(one, sizeof one, "%s%.9f", list.empty() ? "" : ",", t);
            list += one;
        }
        std::printf("row\t%s\t%llu\t%s\t%.9f\t%ld\t%s\n", c.name.c_str(), c.size,
                    c.sides[i].name.c_str(), cold, peak, list.c_str());
        if (std::getenv("TRAVIN_BENCH_FAULTS") != nullptr)
            std::printf("note\t%s %s: %ld page faults per run\n", c.name.c_str(),
                        c.sides[i].name.c_str(), faults[i] / (reps > 0 ? reps : 1));
    }
    return 0;
}

} // namespace bench
