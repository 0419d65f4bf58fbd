// Runs a fuzz target's entry point once on each file of the folders given,
// in name order, without libFuzzer: the builds that have no libFuzzer (GCC,
// with or without the sanitizers) keep the targets compiled and their seeds
// checked. A target that finds a fault aborts, as it does under the fuzzer.
//   fuzz_NAME_replay FOLDER...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
    // The inputs are listed before the target's set-up, which may change
    // the working folder or close standard output.
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; i++) {
        std::error_code ec;
        std::filesystem::directory_iterator it(argv[i], ec), end;
        if (ec) {
            fprintf(stderr, "%s: %s: %s\n", argv[0], argv[i], ec.message().c_str());
            return 1;
        }
        for (; it != end; it.increment(ec)) {
            if (it->is_regular_file())
                inputs.push_back(std::filesystem::absolute(it->path()).string());
        }
    }
    if (inputs.empty()) {
        fprintf(stderr, "%s: no inputs in the folders given\n", argv[0]);
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());

    LLVMFuzzerInitialize(&argc, &argv);
    for (const std::string &path : inputs) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail()) {
            fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
            return 1;
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    fprintf(stderr, "%s: %zu inputs, no finding\n", argv[0], inputs.size());
    return 0;
}
