/*
 * Standalone driver for the fuzz targets outside libFuzzer: runs
 * LLVMFuzzerTestOneInput once on each file named on the command line, and on
 * each regular file inside a directory named there (sorted by name), so that
 * a normal build replays the seed corpora and any crash reproducer.  Fails
 * when no input was found at all.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *pcArgs, char ***ppapszArgs);

static bool replayFile(const std::filesystem::path &Path)
{
    std::ifstream File(Path, std::ios::binary);
    if (!File)
    {
        std::fprintf(stderr, "replay: cannot read %s\n", Path.c_str());
        return false;
    }
    std::vector<uint8_t> abData((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    /* A copy of exactly the input's size, so that reads past its end show under the sanitizers. */
    std::vector<uint8_t> abExact(abData);
    LLVMFuzzerTestOneInput(abExact.empty() ? nullptr : abExact.data(), abExact.size());
    return true;
}

int main(int cArgs, char **papszArgs)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&cArgs, &papszArgs);

    size_t cInputs = 0;
    bool fOk = true;
    for (int i = 1; i < cArgs; i++)
    {
        std::filesystem::path const Path(papszArgs[i]);
        std::vector<std::filesystem::path> aFiles;
        if (std::filesystem::is_directory(Path))
        {
            for (auto const &Entry : std::filesystem::directory_iterator(Path))
                if (Entry.is_regular_file())
                    aFiles.push_back(Entry.path());
            std::sort(aFiles.begin(), aFiles.end());
        }
        else
            aFiles.push_back(Path);
        for (auto const &File : aFiles)
        {
            if (replayFile(File))
                cInputs++;
            else
                fOk = false;
        }
    }
    if (!cInputs)
    {
        std::fprintf(stderr, "replay: no inputs\n");
        return 1;
    }
    std::printf("replay: %zu inputs ran\n", cInputs);
    return fOk ? 0 : 1;
}
