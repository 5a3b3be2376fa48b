// Where the private finger daemon and web server of scripts/netservers.sh
// listen, as scripts/test.sh exports it (TARROW_FINGER_PORT,
// TARROW_HTTP_PORT, TARROW_HTTP_ROOT). Both are on 127.0.0.1.
//
// In a test:
//   NetEnv env;
//   TARROW_REQUIRE_NET_SERVERS(env);   // skips when they are not running;
//                                      // fails under CI=true
#pragma once

#include "support/mailenv.h"

#include <cstdint>
#include <string>

struct NetEnv {
    uint16_t fingerPort = 0; // in.fingerd
    uint16_t httpPort = 0;   // lighttpd
    std::string httpRoot;    // the folder lighttpd serves

    // Reads the variables; false (with what is missing in Missing) when the
    // servers are not set up.
    bool Load();
    std::string Missing;

    // "http://127.0.0.1:<port>" + path
    std::string Url(const std::string &path) const;
    // The bytes of a file lighttpd serves.
    std::string ServedFile(const std::string &path) const;
};

#define TARROW_REQUIRE_NET_SERVERS(env)                                                            \
    do {                                                                                           \
        if (!(env).Load()) {                                                                       \
            if (RunningUnderCi())                                                                  \
                FAIL() << "finger and web servers are not set up under CI: " << (env).Missing;     \
            GTEST_SKIP() << "finger and web servers not running (" << (env).Missing                \
                         << "); run scripts/test.sh, or scripts/netservers.sh start and "          \
                            "export what scripts/netservers.sh env prints";                        \
        }                                                                                          \
    } while (0)
