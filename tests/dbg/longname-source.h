/*
 * C++ source for tests of names the debug container cannot hold: a function
 * template instance whose mangled name, and whose DWARF name, run to well over
 * 500 bytes, next to a function with a short name.
 */
#ifndef TESTS_DBG_LONGNAME_SOURCE_H
#define TESTS_DBG_LONGNAME_SOURCE_H

#include <string>

namespace dbgtest
{

/**
 * Source defining `short_named(int)`, which calls an instance of the template
 * `long_named` over fourteen distinct types with long names.
 */
inline std::string longNameSource()
{
    std::string strSrc, strArgs;
    for (int i = 0; i < 14; i++)
    {
        std::string const strType = "TypeWithAVeryLongNameToMakeTheManglingGrow_" + std::to_string(i);
        strSrc  += "struct " + strType + " {};\n";
        strArgs += (i ? ", " : "") + strType + "()";
    }
    strSrc += "template<class... T> int long_named(T...)\n"
              "{\n"
              "    return (int)sizeof...(T);\n"
              "}\n"
              "int short_named(int i)\n"
              "{\n"
              "    return i + long_named(" + strArgs + ");\n"
              "}\n";
    return strSrc;
}

} /* namespace dbgtest */

#endif /* TESTS_DBG_LONGNAME_SOURCE_H */
