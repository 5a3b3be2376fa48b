/*
 * Reads where the local finger and HTTP servers listen from the environment, and gives tests both
 * the URL of a served file and its bytes on disk, so a download can be compared with its source.
 * Load must succeed before the other two are used.
 */
#include "support/netenv.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string Var(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

} // namespace

bool NetEnv::Load()
{
    Missing.clear();
    std::string finger = Var("TARROW_FINGER_PORT"), http = Var("TARROW_HTTP_PORT");
    httpRoot = Var("TARROW_HTTP_ROOT");
    for (auto [name, value] : {std::pair{"TARROW_FINGER_PORT", finger},
                               {"TARROW_HTTP_PORT", http},
                               {"TARROW_HTTP_ROOT", httpRoot}})
        if (value.empty())
            Missing += std::string(Missing.empty() ? "" : ", ") + name + " not set";
    if (!Missing.empty())
        return false;
    // Converted only after the check, so a failed Load leaves both ports unchanged.
    fingerPort = static_cast<uint16_t>(std::atoi(finger.c_str()));
    httpPort = static_cast<uint16_t>(std::atoi(http.c_str()));
    return true;
}

std::string NetEnv::Url(const std::string &path) const
{
    // The path is appended as it stands and needs its leading slash.
    return "http://127.0.0.1:" + std::to_string(httpPort) + path;
}

std::string NetEnv::ServedFile(const std::string &path) const
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(httpRoot + path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
