// Reads one text per input line and prints what the header routines make of
// it, for the Python cross-check.
//   model_probe date   : "<serial with 9 decimals>\t<rest>" per line
//   model_probe addr   : the value is a To field; one "<name>\t<address>"
//                        line per address, then a line "--"
#include "mail/msmsgcls.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

using namespace ms;
using namespace net;

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const bool date = std::strcmp(argv[1], "date") == 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (date) {
            double dt = 0;
            std::string rest;
            ParseMailDate(line, dt, rest);
            std::printf("%.9f\t%s\n", dt, rest.c_str());
        } else {
            TmsHeaders headers{"To: " + line};
            ms::StringList pieces;
            headers.GetFieldAddresses("TO", pieces);
            for (const std::string &piece : pieces) {
                TmsMailAddress a;
                ParseMailAddress(piece, a);
                std::printf("%s\t%s\n", a.Name().c_str(), a.Address().c_str());
            }
            std::printf("--\n");
        }
    }
    return 0;
}
