// orven_sim: runs simulated controllers on loopback and takes control lines on standard input.
#include "ControllerSim.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/resource.h>

static int Usage()
{
    std::fprintf(stderr, "usage: orven_sim [--count N] [--address 127.0.0.1] [--base-port P] [--quiet]\n"
                         "  P = 0 takes any free ports; control lines on standard input ('help')\n");
    return 2;
}

int main(int argc, char **argv)
{
    int count = 1;
    std::string address = "127.0.0.1";
    long basePort = 0;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--count" && i + 1 < argc)
            count = std::atoi(argv[++i]);
        else if (a == "--address" && i + 1 < argc)
            address = argv[++i];
        else if (a == "--base-port" && i + 1 < argc)
            basePort = std::atol(argv[++i]);
        else if (a == "--quiet")
            quiet = true;
        else
            return Usage();
    }
    if (count < 1 || basePort < 0 || basePort + count - 1 > 65535)
        return Usage();
    // One socket per controller: a thousand of them need more than the usual soft limit.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    sim::CControllerSim simulator;
    for (int i = 0; i < count; ++i) {
        const uint16_t port = basePort ? uint16_t(basePort + i) : 0;
        if (simulator.Add(address, port) < 0) {
            std::fprintf(stderr, "orven_sim: cannot bind %s:%u\n", address.c_str(), unsigned(port));
            return 1;
        }
        if (!quiet)
            std::printf("ctrl %d %s\n", i, simulator.Address(i).c_str());
    }
    if (!simulator.Start())
        return 1;
    std::printf("ready %d\n", count);
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit")
            break;
        const std::string answer = simulator.Command(line);
        if (!answer.empty()) {
            std::printf("%s\n", answer.c_str());
            std::fflush(stdout);
        }
    }
    simulator.Stop();
    return 0;
}
