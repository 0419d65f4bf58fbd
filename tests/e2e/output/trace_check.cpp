// Checks a trace as a strict reader would: every line one JSON object in
// valid UTF-8. With texts given (as in a JSON string, escapes allowed),
// each must be the text of one "out" line.
//   trace_check TRACE [TEXT...]
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <set>
#include <string>

int main(int argc, char **argv) {
    if (argc < 2) {
        std::cerr << "usage: trace_check TRACE [TEXT...]\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "trace_check: cannot read " << argv[1] << "\n";
        return 2;
    }
    std::set<std::string> out;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        n++;
        try {
            nlohmann::json j = nlohmann::json::parse(line);
            if (!j.is_object()) {
                std::cerr << "line " << n << ": not an object\n";
                return 1;
            }
            if (j.value("ev", "") == "out")
                out.insert(j.at("text").get<std::string>());
        } catch (const nlohmann::json::exception &e) {
            std::cerr << "line " << n << ": " << e.what() << "\n";
            return 1;
        }
    }
    for (int i = 2; i < argc; i++)
        if (!out.count(
                nlohmann::json::parse("\"" + std::string(argv[i]) + "\"").get<std::string>())) {
            std::cerr << "no out line reads '" << argv[i] << "'\n";
            return 1;
        }
    std::cout << n << " lines of valid JSON\n";
    return 0;
}
