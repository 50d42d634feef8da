/*
 * Checks the shared library's interface: every name listed in the *.txt files
 * of this folder (one per line, '#' comments) is exported from libKivoRT.so,
 * and internal names are not.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <fstream>
#include <string>
#include <vector>

static std::vector<std::string> loadExpectedNames()
{
    std::vector<std::string> names;
    std::string dir = KIVORT_TEST_DATA_DIR "/../exports";
    DIR *pDir = opendir(dir.c_str());
    if (!pDir)
        return names;
    while (dirent *pEnt = readdir(pDir))
    {
        std::string file = pEnt->d_name;
        if (file.size() < 5 || file.substr(file.size() - 4) != ".txt")
            continue;
        std::ifstream in(dir + "/" + file);
        for (std::string line; std::getline(in, line);)
        {
            while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
                line.pop_back();
            if (!line.empty() && line[0] != '#')
                names.push_back(line);
        }
    }
    closedir(pDir);
    return names;
}

TEST(Exports, ListedNamesAreExported)
{
    void *hLib = dlopen(KIVORT_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(hLib, nullptr) << dlerror();
    std::vector<std::string> names = loadExpectedNames();
    EXPECT_FALSE(names.empty());
    for (const std::string &name : names)
        EXPECT_NE(dlsym(hLib, name.c_str()), nullptr) << name << " is not exported";
    /* The platform layer and internal helpers stay hidden. */
    EXPECT_EQ(dlsym(hLib, "GetLastError"), nullptr);
    dlclose(hLib);
}
