// What seeding the spool costs a case, with SQLite's default synchronous writes and without them
// (what the suite uses), interleaved in one run on the same disk.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/sandbox.hpp"
#include "support/spool.hpp"
#include "timing.hpp"

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 200;
    std::vector<double> synced, unsynced;
    for (int i = 0; i < repetitions; ++i) {
        for (const auto writes : {support::SeedWrites::synced, support::SeedWrites::unsynced}) {
            const support::SandboxHome home = support::setup_home();
            const auto perch = support::create_agent(home, "seed-agent", "seed-session");
            const double s = bench::seconds_of([&] { support::seed_spool(perch, writes); });
            (writes == support::SeedWrites::synced ? synced : unsynced).push_back(s);
        }
    }
    std::printf("repetitions                              %8d\n", repetitions);
    std::printf("seeding, default synchronous, median     %8.3f ms\n", bench::median(synced) * 1e3);
    std::printf("seeding, synchronous=OFF, median         %8.3f ms\n",
                bench::median(unsynced) * 1e3);
    std::printf("%-40s %8.2f\n", "default / OFF", bench::median(synced) / bench::median(unsynced));
    return 0;
}
